// The edge cases of the de-interleave kernels, through the exports, under
// every body the options can choose.
#include "body_choice.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using Zorvan::Test::UnderEachBody;

namespace {

// Splits interleaved samples into one array per channel and checks both the values and where the
// writing stops. The tests for two to six channels go through split, which picks the export by
// element type and channel count, expects status 0 and returns the channel arrays. Those arrays
// start out as 0xEE and are longer than needed, so an element that still holds 0xEE marks the end
// of the output. The strided copy is a separate export and is called directly. Every test runs
// under each body choice.
class Deinterleave : public UnderEachBody {};

// Runs the N-channel export on count samples of src (a negative count too);
// each channel array starts filled with 0xEE.
template <class T>
std::vector<std::vector<T>> split(int channels, const std::vector<T>& src, int count) {
  // A channel gets src.size() / channels samples plus at most one from an incomplete last frame,
  // so two spare elements leave at least one 0xEE behind the output. For 7 samples in 3 channels
  // that is 4 elements, of which the first channel fills 3.
  std::vector<std::vector<T>> out(channels, std::vector<T>(src.size() / channels + 2, T(0xEE)));
  // The pointers stay valid during the call because out is not resized after this point.
  auto d = [&out](int k) { return out[k].data(); };
  // Has to be if constexpr: the discarded branch would pass pointers of the wrong element type and
  // not compile. A channel count outside 2 to 6 matches no case and leaves the arrays as filled.
  if constexpr (sizeof(T) == 1) {
    switch (channels) {
    case 2: EXPECT_EQ(zorvan_m_deinterleave2_u8(src.data(), count, d(0), d(1)), 0); break;
    case 3: EXPECT_EQ(zorvan_m_deinterleave3_u8(src.data(), count, d(0), d(1), d(2)), 0); break;
    case 4: EXPECT_EQ(zorvan_m_deinterleave4_u8(src.data(), count, d(0), d(1), d(2), d(3)), 0); break;
    case 5: EXPECT_EQ(zorvan_m_deinterleave5_u8(src.data(), count, d(0), d(1), d(2), d(3), d(4)), 0); break;
    case 6:
      EXPECT_EQ(zorvan_m_deinterleave6_u8(src.data(), count, d(0), d(1), d(2), d(3), d(4), d(5)), 0);
      break;
    }
  } else {
    switch (channels) {
    case 2: EXPECT_EQ(zorvan_m_deinterleave2_u16(src.data(), count, d(0), d(1)), 0); break;
    case 3: EXPECT_EQ(zorvan_m_deinterleave3_u16(src.data(), count, d(0), d(1), d(2)), 0); break;
    case 4: EXPECT_EQ(zorvan_m_deinterleave4_u16(src.data(), count, d(0), d(1), d(2), d(3)), 0); break;
    case 5: EXPECT_EQ(zorvan_m_deinterleave5_u16(src.data(), count, d(0), d(1), d(2), d(3), d(4)), 0); break;
    case 6:
      EXPECT_EQ(zorvan_m_deinterleave6_u16(src.data(), count, d(0), d(1), d(2), d(3), d(4), d(5)), 0);
      break;
    }
  }
  return out;
}

template <class T>
std::vector<T> head(const std::vector<T>& v, size_t n) {
  // n must not exceed v.size(), since the iterator is not checked.
  return std::vector<T>(v.begin(), v.begin() + n);
}

}  // namespace

TEST_P(Deinterleave, IncompleteLastFrameGoesToTheFirstChannels) {
  const std::vector<uint8_t> src = {0, 1, 2, 3, 4, 5, 6};
  // Seven samples make two whole frames and a lone 6, which belongs to channel 0. Channels 1 and 2
  // must stop after two samples each.
  const auto out = split(3, src, 7);
  EXPECT_EQ(head(out[0], 4), (std::vector<uint8_t>{0, 3, 6, 0xEE}));
  EXPECT_EQ(head(out[1], 3), (std::vector<uint8_t>{1, 4, 0xEE}));
  EXPECT_EQ(head(out[2], 3), (std::vector<uint8_t>{2, 5, 0xEE}));

  const std::vector<uint16_t> words = {10, 20, 11, 21, 12};
  const auto out16 = split(2, words, 5);
  EXPECT_EQ(head(out16[0], 4), (std::vector<uint16_t>{10, 11, 12, 0xEE}));
  EXPECT_EQ(head(out16[1], 3), (std::vector<uint16_t>{20, 21, 0xEE}));

  // The count is smaller than one frame. The 8 is in the source but beyond the count, so the
  // second channel must stay untouched.
  const auto single = split(2, std::vector<uint8_t>{9, 8}, 1);
  EXPECT_EQ(head(single[0], 2), (std::vector<uint8_t>{9, 0xEE}));
  EXPECT_EQ(single[1][0], 0xEE);
}

TEST_P(Deinterleave, ZeroAndNegativeCountsWriteNothing) {
  const std::vector<uint16_t> src(64, 7);
  for (int channels = 2; channels <= 6; ++channels) {
    // INT32_MIN has no positive counterpart in 32 bits, so it catches code that negates the count
    // or subtracts from it. split expects status 0 for these counts too.
    for (int count : {0, -5, INT32_MIN}) {
      for (const auto& channel : split(channels, src, count))
        EXPECT_EQ(channel, std::vector<uint16_t>(channel.size(), 0xEE)) << channels << " channels, count " << count;
      for (const auto& channel : split(channels, std::vector<uint8_t>(64, 7), count))
        EXPECT_EQ(channel, std::vector<uint8_t>(channel.size(), 0xEE)) << channels << " channels, count " << count;
    }
  }
}

TEST_P(Deinterleave, EveryChannelCountAndLengthAroundTheBlocks) {
  for (int channels = 2; channels <= 6; ++channels) {
    // These lengths lie just below, at and just above multiples of 32, and also leave incomplete
    // frames for many channel counts. 1000 gives a long run.
    for (int count : {63, 64, 65, 95, 96, 97, 129, 200, 1000}) {
      std::vector<uint16_t> src(count);
      std::iota(src.begin(), src.end(), 0);
      const auto out16 = split(channels, src, count);
      std::vector<uint8_t> bytes(count);
      // The byte ramp wraps after 255, so the expected value below is reduced to uint8_t in the
      // same way.
      std::iota(bytes.begin(), bytes.end(), 0);
      const auto out8 = split(channels, bytes, count);
      for (int k = 0; k < channels; ++k) {
        // The first count % channels channels get one sample more. For 65 samples in 4 channels,
        // channel 0 gets 17 and the others 16. Sample j of channel k comes from index channels * j
        // + k.
        const int written = count / channels + (k < count % channels ? 1 : 0);
        for (int j = 0; j < written; ++j) {
          ASSERT_EQ(out16[k][j], channels * j + k) << channels << " channels, count " << count;
          ASSERT_EQ(out8[k][j], uint8_t(channels * j + k)) << channels << " channels, count " << count;
        }
        // The element right behind the output must still hold the fill value; the spare elements
        // from split make this index valid.
        ASSERT_EQ(out16[k][written], 0xEE) << channels << " channels, count " << count << ", channel " << k;
        ASSERT_EQ(out8[k][written], 0xEE) << channels << " channels, count " << count << ", channel " << k;
      }
    }
  }
}

TEST_P(Deinterleave, StridedCopy) {
  const uint8_t src[] = {0xa0, 0xa1, 0xb0, 0xb1, 0xc0, 0xc1, 0xd0, 0xd1, 0xe0, 0xe1, 0xf0, 0xf1};
  uint8_t dst[6] = {0, 0, 0, 0, 0x55, 0x55};
  // Starts at element 1 and takes every third one, two in all, each 2 bytes wide: elements 1 and
  // 4, which are the b and e pairs. The 0x55 bytes behind them show that nothing more is written.
  EXPECT_EQ(zorvan_m_deinterleave(src, 1, 3, 2, 2, dst), 0);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{0xb0, 0xb1, 0xe0, 0xe1, 0x55, 0x55}));

  uint8_t whole[6] = {};
  // A stride of 1 makes this a plain copy of elements 2, 3 and 4.
  EXPECT_EQ(zorvan_m_deinterleave(src, 2, 1, 3, 2, whole), 0);
  EXPECT_EQ(std::vector<uint8_t>(whole, whole + 6), (std::vector<uint8_t>{0xc0, 0xc1, 0xd0, 0xd1, 0xe0, 0xe1}));

  // Element sizes with and without a dedicated loop.
  for (uint64_t size : {1, 3, 4, 8}) {
    // 160 bytes cover the largest case: with 8-byte elements the last one read is number 2 + 3 * 5
    // = 17, which ends at byte 144.
    std::vector<uint8_t> big(160);
    std::iota(big.begin(), big.end(), 0);
    std::vector<uint8_t> out(4 * size, 0x77);
    zorvan_m_deinterleave(big.data(), 2, 5, 4, size, out.data());
    for (uint64_t e = 0; e < 4; ++e)
      for (uint64_t b = 0; b < size; ++b)
        ASSERT_EQ(out[e * size + b], (2 + e * 5) * size + b) << "size " << size;
  }
  // With a count of 0, null pointers are accepted and the status is still 0.
  EXPECT_EQ(zorvan_m_deinterleave(nullptr, 0, 3, 0, 2, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Bodies, Deinterleave, ::testing::ValuesIn(Zorvan::Test::bodyChoices()),
                         Zorvan::Test::bodyChoiceName);
