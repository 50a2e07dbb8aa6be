/*
 * Checks the in-place sample shifts, left and right, against hand-worked values and against plain
 * C++ shifts. Most cases go through one helper, which shifts its own copy of the samples and
 * returns it for comparison. The refusal cases call the shift functions directly, because the
 * helper expects success.
 */
#include "core/sample_helpers.h"

#include "support/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Zorvan;

namespace {

// T must have the width that type names: the count passed is in samples, and nothing here compares
// the two. The vector is taken by value, so the caller's samples stay as they were.
template <typename T>
std::vector<T> shifted(std::vector<T> samples, DataRawType type, uint8_t bits, bool left) {
  const bool done = left ? shiftSamplesLeft(samples.data(), type, samples.size(), bits)
                         : shiftSamplesRight(samples.data(), type, samples.size(), bits);
  EXPECT_TRUE(done);
  return samples;
}

TEST(ShiftSamples, LogicalShiftsOfEveryWidth) {
  // Bits leaving the top are lost, not carried into the neighbour: 0x81 shifted by 4 is 0x810, cut
  // to 0x10.
  EXPECT_EQ(shifted<uint8_t>({0x3C, 0x81}, DataRawType::UInt8, 4, true),
            (std::vector<uint8_t>{0xC0, 0x10}));
  EXPECT_EQ(shifted<uint16_t>({0xFFF0, 0x0001}, DataRawType::UInt16, 4, false),
            (std::vector<uint16_t>{0x0FFF, 0}));
  EXPECT_EQ(shifted<uint32_t>({0x80000001}, DataRawType::UInt32, 31, true),
            (std::vector<uint32_t>{0x80000000}));
  EXPECT_EQ(shifted<uint64_t>({1}, DataRawType::UInt64, 63, true),
            (std::vector<uint64_t>{uint64_t{1} << 63}));
  EXPECT_EQ(shifted<uint64_t>({0xF0F0F0F0F0F0F0F0}, DataRawType::UInt64, 0, false),
            (std::vector<uint64_t>{0xF0F0F0F0F0F0F0F0}));
}

// Signed samples shift as unsigned values of their width: zeros come in.
TEST(ShiftSamples, SignedSamplesFillWithZeros) {
  EXPECT_EQ(shifted<int8_t>({-1, -128}, DataRawType::Int8, 1, false),
            (std::vector<int8_t>{127, 64}));
  EXPECT_EQ(shifted<int16_t>({-32768, -1}, DataRawType::Int16, 15, false),
            (std::vector<int16_t>{1, 1}));
  EXPECT_EQ(shifted<int32_t>({-1}, DataRawType::Int32, 28, false), (std::vector<int32_t>{15}));
  EXPECT_EQ(shifted<int64_t>({-1}, DataRawType::Int64, 63, false), (std::vector<int64_t>{1}));
  // A left shift may change the sign: 0x4001 becomes 0x8002, which reads as -32766.
  EXPECT_EQ(shifted<int16_t>({0x4001}, DataRawType::Int16, 1, true),
            (std::vector<int16_t>{-32766}));
}

// Every bit moves out, also for counts far beyond the width.
TEST(ShiftSamples, WholeWidthOrMoreGivesZero) {
  EXPECT_EQ(shifted<uint8_t>({0xFF}, DataRawType::UInt8, 8, true), (std::vector<uint8_t>{0}));
  EXPECT_EQ(shifted<uint8_t>({0xFF}, DataRawType::UInt8, 255, false), (std::vector<uint8_t>{0}));
  EXPECT_EQ(shifted<uint16_t>({0xFFFF}, DataRawType::UInt16, 31, true),
            (std::vector<uint16_t>{0}));
  // A built-in C++ shift by the operand's full width is undefined, so zero here cannot be left to
  // the plain operator.
  EXPECT_EQ(shifted<uint32_t>({0xFFFFFFFF}, DataRawType::UInt32, 32, false),
            (std::vector<uint32_t>{0}));
  EXPECT_EQ(shifted<int64_t>({-1}, DataRawType::Int64, 64, true), (std::vector<int64_t>{0}));
  EXPECT_EQ(shifted<uint64_t>({~uint64_t{0}}, DataRawType::UInt64, 200, false),
            (std::vector<uint64_t>{0}));
}

TEST(ShiftSamples, OnlyIntegerTypes) {
  std::vector<float> floats = {1.5f, -2};
  const std::vector<float> before = floats;
  for (DataRawType type : {DataRawType::Float32, DataRawType::Float64, DataRawType(0),
                           DataRawType(11)}) {
    // The count stays at 1 because one Float64 sample already spans both floats.
    EXPECT_FALSE(shiftSamplesLeft(floats.data(), type, 1, 1));
    EXPECT_FALSE(shiftSamplesRight(floats.data(), type, 1, 1));
  }
  EXPECT_EQ(floats, before);
  // With no samples to touch, a null pointer is accepted.
  EXPECT_TRUE(shiftSamplesLeft(nullptr, DataRawType::Int32, 0, 3));
}

TEST(ShiftSamples, LongBlocksMatchPlainShifts) {
  const std::vector<uint8_t> noise = Zorvan::Test::randomBytes(1003 * 2 + 2, 5);
  std::vector<uint16_t> words(1003);
  // Copying from offset 1 is why two spare bytes are requested; memcpy has no alignment need.
  std::memcpy(words.data(), noise.data() + 1, words.size() * 2);
  for (uint8_t bits : {1, 7, 15}) {
    std::vector<uint16_t> left(words.size()), right(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      // The operand is promoted to int, so the cast drops the bits above 16.
      left[i] = static_cast<uint16_t>(words[i] << bits);
      right[i] = static_cast<uint16_t>(words[i] >> bits);
    }
    EXPECT_EQ(shifted(words, DataRawType::UInt16, bits, true), left) << int(bits);
    // Int16 over the same words must still match the unsigned shift, which a sign-extending one
    // would not for words of 0x8000 and above.
    EXPECT_EQ(shifted(words, DataRawType::Int16, bits, false), right) << int(bits);
  }
}

}  // namespace
