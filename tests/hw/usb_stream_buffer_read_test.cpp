/*
 * Checks how readStreamBuffer deals interleaved samples out to one destination per channel. The
 * sources hold their own indices, so a value read back names the element it came from. Each test
 * compares the returned frame count and the destinations, for a disabled channel, windows inside
 * and past the data, decimation and one-byte samples.
 */
#include "usb/stream_buffer_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

using namespace Zorvan;

namespace {

// Samples that number themselves: element i holds i.
std::vector<uint16_t> numbered(size_t count) {
  std::vector<uint16_t> samples(count);
  std::iota(samples.begin(), samples.end(), 0);
  return samples;
}

// The size is in bytes, two per sample. Only a pointer to the samples is handed over, so the
// vector must outlive the read.
StreamBuffer bufferOf(const std::vector<uint16_t>& samples, uint32_t decimation = 1) {
  return {samples.data(), samples.size() * 2, 2, decimation};
}

TEST(StreamBufferRead, EnabledChannelsLandInTheirOwnBuffers) {
  const auto samples = numbered(3000);  // 1500 frames of channels 0 and 2
  std::vector<uint16_t> b0(1500, 0xFFFF), b1(1500, 0xFFFF), b2(1500, 0xFFFF);
  void* buffers[3] = {b0.data(), b1.data(), b2.data()};
  EXPECT_EQ(readStreamBuffer(bufferOf(samples), {true, false, true}, buffers, 3, 0, 1500), 1500u);
  for (uint16_t i = 0; i < 1500; ++i) {
    // Disabled channels take no room in the source: frame i is elements 2i and 2i + 1, for
    // channels 0 and 2.
    ASSERT_EQ(b0[i], 2 * i) << i;
    ASSERT_EQ(b2[i], 2 * i + 1) << i;
  }
  // Destinations are indexed by channel number, so the disabled channel keeps its slot and its
  // fill value.
  EXPECT_EQ(b1[0], 0xFFFF);
}

TEST(StreamBufferRead, StartAndShortLengthsReadOnlyTheirWindow) {
  const auto samples = numbered(2000);
  std::vector<uint16_t> b0(3), b1(3);
  void* buffers[2] = {b0.data(), b1.data()};
  // The start counts frames, not samples: frame 5 of two channels begins at element 10.
  EXPECT_EQ(readStreamBuffer(bufferOf(samples), {true, true}, buffers, 2, 5, 3), 3u);
  EXPECT_EQ(b0, std::vector<uint16_t>({10, 12, 14}));
  EXPECT_EQ(b1, std::vector<uint16_t>({11, 13, 15}));
  // Fewer frames asked for than the buffer holds, from the first.
  EXPECT_EQ(readStreamBuffer(bufferOf(samples), {true, true}, buffers, 2, 0, 3), 3u);
  EXPECT_EQ(b1, std::vector<uint16_t>({1, 3, 5}));
  // Beyond the end: nothing, no wrap-around.
  EXPECT_EQ(readStreamBuffer(bufferOf(samples), {true, true}, buffers, 2, 1000, 3), 0u);
  // More asked than held: the frames there are.
  std::vector<uint16_t> c0(2000), c1(2000);
  void* wide[2] = {c0.data(), c1.data()};
  // 2000 samples over two channels are 1000 frames.
  EXPECT_EQ(readStreamBuffer(bufferOf(samples), {true, true}, wide, 2, 0, 2000), 1000u);
}

TEST(StreamBufferRead, DecimationKeepsEveryNthFrame) {
  const auto samples = numbered(600);
  std::vector<uint16_t> b0(100), b1(100);
  void* buffers[2] = {b0.data(), b1.data()};
  EXPECT_EQ(readStreamBuffer(bufferOf(samples, 3), {true, true}, buffers, 2, 0, 100), 100u);
  // Factor 3 steps three frames, or six elements. The last of the 100 kept is frame 297, whose
  // channel 0 is element 594.
  EXPECT_EQ(b1[0], 1);
  EXPECT_EQ(b1[1], 7);
  EXPECT_EQ(b1[2], 13);
  EXPECT_EQ(b0[99], 594);
}

TEST(StreamBufferRead, OneChannelAndEightBitSamples) {
  std::vector<uint8_t> bytes(256);
  std::iota(bytes.begin(), bytes.end(), 0);
  std::vector<uint8_t> b0(256);
  void* one[1] = {b0.data()};
  EXPECT_EQ(readStreamBuffer({bytes.data(), 256, 1, 1}, {true}, one, 1, 0, 256), 256u);
  EXPECT_EQ(b0, bytes);
  std::vector<uint8_t> c0(128), c1(128);
  void* two[2] = {c0.data(), c1.data()};
  EXPECT_EQ(readStreamBuffer({bytes.data(), 256, 1, 1}, {true, true}, two, 2, 0, 128), 128u);
  EXPECT_EQ(c1[127], 255);
}

}  // namespace
