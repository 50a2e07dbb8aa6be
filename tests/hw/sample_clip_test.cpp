/*
 * Checks that blocks of raw samples are clipped in place between a lower and an upper bound, for
 * integer and floating sample types. Two small wrappers hand a vector to the library call, one
 * with 64-bit integer bounds and one with double bounds, and the tests compare the changed vector
 * with values worked out by hand. Random blocks of the integer types that fit in a signed 64-bit
 * value are also compared with a plain scalar rule. That rule tests the upper bound first, which
 * decides the result when the bounds are reversed.
 */
#include "core/sample_helpers.h"

#include "support/bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace Zorvan;

namespace {

// The type must be the one that describes T, as nothing here checks the pair. The vector is
// changed in place, so a second call on it starts from the first one's result.
template <typename T>
bool clipInteger(std::vector<T>& samples, DataRawType type, int64_t lower, int64_t upper) {
  return clipIntegerSamples(samples.data(), type, samples.size(), lower, upper);
}

// Double bounds can also be fractions, not-a-number or values beyond 64 bits, which the tests
// below make use of.
template <typename T>
bool clipDouble(std::vector<T>& samples, DataRawType type, double lower, double upper) {
  return clipSamples(samples.data(), type, samples.size(), lower, upper);
}

TEST(ClipSamples, SmallExamples) {
  std::vector<uint8_t> u8 = {0, 100, 200, 255};
  EXPECT_TRUE(clipInteger(u8, DataRawType::UInt8, 50, 150));
  EXPECT_EQ(u8, (std::vector<uint8_t>{50, 100, 150, 150}));

  std::vector<int8_t> i8 = {-128, 127, 5};
  EXPECT_TRUE(clipInteger(i8, DataRawType::Int8, -100, 100));
  EXPECT_EQ(i8, (std::vector<int8_t>{-100, 100, 5}));

  // Both ends of the type are cut, and a sample equal to a bound stays: -7 is kept.
  std::vector<int64_t> i64 = {std::numeric_limits<int64_t>::min(), -7, 0, 9,
                              std::numeric_limits<int64_t>::max()};
  EXPECT_TRUE(clipInteger(i64, DataRawType::Int64, -7, 8));
  EXPECT_EQ(i64, (std::vector<int64_t>{-7, -7, 0, 8, 8}));

  // Integer bounds apply to floating samples too, and 0.5 inside the range keeps its fraction.
  std::vector<double> f64 = {-2.5, 0.5, 3.5};
  EXPECT_TRUE(clipInteger(f64, DataRawType::Float64, -1, 1));
  EXPECT_EQ(f64, (std::vector<double>{-1, 0.5, 1}));
}

TEST(ClipSamples, NotANumberStays) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> f32 = {nan, -5, 5, 0.25f};
  EXPECT_TRUE(clipDouble(f32, DataRawType::Float32, -1, 1));
  // Not-a-number never equals itself, so it is checked on its own and left out of the vector
  // comparison.
  EXPECT_TRUE(std::isnan(f32[0]));
  EXPECT_EQ(std::vector<float>(f32.begin() + 1, f32.end()), (std::vector<float>{-1, 1, 0.25f}));

  std::vector<double> f64 = {std::nan(""), 7};
  EXPECT_TRUE(clipInteger(f64, DataRawType::Float64, 0, 3));
  EXPECT_TRUE(std::isnan(f64[0]));
  EXPECT_EQ(f64[1], 3);
}

TEST(ClipSamples, UnknownTypesFailAndEmptyBlocksSucceed) {
  // 9 lies outside [0, 1], so a refused call that clipped anyway would show below. The codes 0 and
  // 11 are the ones just outside the accepted 1 to 10.
  uint8_t sample = 9;
  for (uint32_t code : {0u, 11u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(clipIntegerSamples(&sample, DataRawType(code), 1, 0, 1));
    // An unknown type fails even when there are no samples to clip.
    EXPECT_FALSE(clipIntegerSamples(&sample, DataRawType(code), 0, 0, 1));
    EXPECT_FALSE(clipSamples(&sample, DataRawType(code), 1, 0, 1));
  }
  EXPECT_EQ(sample, 9);
  for (uint32_t code = 1; code <= 10; ++code) {
    // With a count of zero, a null pointer must be accepted for the known types.
    EXPECT_TRUE(clipIntegerSamples(nullptr, DataRawType(code), 0, 0, 1));
    EXPECT_TRUE(clipSamples(nullptr, DataRawType(code), 0, 0, 1));
  }
}

TEST(ClipSamples, DoubleBoundsRoundHalfAwayFromZero) {
  std::vector<int16_t> i16 = {-300, -101, -100, 0, 149, 150, 151};
  // -100.5 becomes -101, so -101 stays and -300 is raised to it; 150.4 becomes 150 and lowers 151.
  EXPECT_TRUE(clipDouble(i16, DataRawType::Int16, -100.5, 150.4));
  EXPECT_EQ(i16, (std::vector<int16_t>{-101, -101, -100, 0, 149, 150, 150}));

  std::vector<uint32_t> u32 = {0, 2, 3, 10};
  // 2.5 becomes 3, which raises the sample 2, and 8.49 becomes 8.
  EXPECT_TRUE(clipDouble(u32, DataRawType::UInt32, 2.5, 8.49));
  EXPECT_EQ(u32, (std::vector<uint32_t>{3, 3, 3, 8}));
}

// Bounds beyond the sample type stand for its ends: they never wrap around
// into the range (clipping bytes to [0, 256] once zeroed every sample).
TEST(ClipSamples, BoundsBeyondTheTypeSaturate) {
  std::vector<uint8_t> u8(40);
  for (size_t i = 0; i < u8.size(); ++i)
    u8[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> bytes = u8;
  EXPECT_TRUE(clipInteger(u8, DataRawType::UInt8, 0, 256));
  EXPECT_EQ(u8, bytes);
  EXPECT_TRUE(clipInteger(u8, DataRawType::UInt8, -1000, 100000));
  EXPECT_EQ(u8, bytes);

  std::vector<int8_t> i8 = {-128, -1, 0, 127};
  EXPECT_TRUE(clipInteger(i8, DataRawType::Int8, -129, 128));
  EXPECT_EQ(i8, (std::vector<int8_t>{-128, -1, 0, 127}));

  std::vector<uint16_t> u16 = {0, 5, 65535};
  EXPECT_TRUE(clipInteger(u16, DataRawType::UInt16, -5, 70000));
  EXPECT_EQ(u16, (std::vector<uint16_t>{0, 5, 65535}));
  // Both bounds lie below the type, so both become 0 and so does every sample.
  EXPECT_TRUE(clipInteger(u16, DataRawType::UInt16, -5, -1));
  EXPECT_EQ(u16, (std::vector<uint16_t>{0, 0, 0}));

  std::vector<uint64_t> u64 = {0, 1, std::numeric_limits<uint64_t>::max()};
  // The largest signed bound is only half way up the unsigned range, so it still cuts the top
  // sample, while -1 stands for 0.
  EXPECT_TRUE(clipInteger(u64, DataRawType::UInt64, -1, std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(u64, (std::vector<uint64_t>{0, 1, 0x7FFFFFFFFFFFFFFF}));

  std::vector<uint64_t> wide = {0, uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()};
  EXPECT_TRUE(clipDouble(wide, DataRawType::UInt64, -1e30, 1e30));
  EXPECT_EQ(wide, (std::vector<uint64_t>{0, uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()}));
  // 1.5e19 lies above 2^63, so the middle sample stays: a bound held in a signed 64-bit value
  // would have cut it.
  EXPECT_TRUE(clipDouble(wide, DataRawType::UInt64, 0, 1.5e19));
  EXPECT_EQ(wide, (std::vector<uint64_t>{0, uint64_t{1} << 63, 15000000000000000000u}));

  std::vector<int64_t> i64 = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  EXPECT_TRUE(clipDouble(i64, DataRawType::Int64, -1e300, 1e300));
  EXPECT_EQ(i64, (std::vector<int64_t>{std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max()}));
}

TEST(ClipSamples, NotANumberBoundClipsNothingOnItsSide) {
  std::vector<int32_t> i32 = {-50, 0, 50};
  // The missing lower bound leaves -50 alone, while 50 still drops to 10.
  EXPECT_TRUE(clipDouble(i32, DataRawType::Int32, std::nan(""), 10));
  EXPECT_EQ(i32, (std::vector<int32_t>{-50, 0, 10}));
  // This runs on the result above, so -50 now rises to -10.
  EXPECT_TRUE(clipDouble(i32, DataRawType::Int32, -10, std::nan("")));
  EXPECT_EQ(i32, (std::vector<int32_t>{-10, 0, 10}));
}

// The rule written out plainly, with the bounds already in the type.
template <typename T>
T ruleOf(T value, T lower, T upper) {
  // The order matters only for reversed bounds: with lower 200 and upper 100, 150 gives 100 and 50
  // gives 200.
  if (value > upper)
    return upper;
  return value < lower ? lower : value;
}

// The limits of T pass through int64_t, so T must fit in it: the maximum of uint64_t would turn
// into -1.
template <typename T>
T typedBound(int64_t bound) {
  return static_cast<T>(std::clamp<int64_t>(bound, std::numeric_limits<T>::min(),
                                            std::numeric_limits<T>::max()));
}

// The vector loops of the narrow types against the rule: every length
// around the vector widths, unaligned starts, limits of the type, and bounds
// in either order.
template <typename T>
void checkAgainstRule(DataRawType type, unsigned seed) {
  // A fixed seed repeats the same blocks on the next run, so a failure can be reproduced.
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int64_t> anyValue(std::numeric_limits<T>::min(),
                                                  std::numeric_limits<T>::max());
  for (size_t length = 0; length < 80; ++length) {
    for (size_t start = 0; start < 3; ++start) {
      int64_t lower = anyValue(random);
      int64_t upper = anyValue(random);
      // Lengths divisible by 5 keep the bounds as drawn, so some of them arrive reversed.
      if (length % 5 != 0 && lower > upper)
        std::swap(lower, upper);
      // The extra element behind the block, and those before start, must come back unchanged;
      // comparing the whole buffer shows a write outside the block.
      std::vector<T> buffer(start + length + 1);
      for (T& value : buffer)
        value = static_cast<T>(anyValue(random));
      // Random draws of the wide types would hardly hit a limit or a bound, so these are planted
      // once the block has room for all three.
      if (length > 2) {
        buffer[start] = std::numeric_limits<T>::min();
        buffer[start + 1] = std::numeric_limits<T>::max();
        buffer[start + 2] = static_cast<T>(lower);
      }
      // Copied before the call, since clipping overwrites the buffer.
      std::vector<T> expected = buffer;
      for (size_t i = start; i < start + length; ++i)
        expected[i] = ruleOf(expected[i], typedBound<T>(lower), typedBound<T>(upper));
      ASSERT_TRUE(clipIntegerSamples(buffer.data() + start, type, length, lower, upper));
      ASSERT_EQ(buffer, expected) << "length " << length << " start " << start << " bounds "
                                  << lower << ", " << upper;
    }
  }
}

// UInt64 is left out because the bounds and samples are drawn as int64_t, which cannot hold its
// upper half.
TEST(ClipSamples, EveryIntegerTypeFollowsTheRule) {
  checkAgainstRule<int8_t>(DataRawType::Int8, 1);
  checkAgainstRule<uint8_t>(DataRawType::UInt8, 2);
  checkAgainstRule<int16_t>(DataRawType::Int16, 3);
  checkAgainstRule<uint16_t>(DataRawType::UInt16, 4);
  checkAgainstRule<int32_t>(DataRawType::Int32, 5);
  checkAgainstRule<uint32_t>(DataRawType::UInt32, 6);
  checkAgainstRule<int64_t>(DataRawType::Int64, 7);
}

TEST(ClipSamples, LowerAboveUpperFollowsTheRuleInEveryPath) {
  // Above upper gives upper; everything else is below lower and gives lower.
  std::vector<uint8_t> u8(33);
  // The samples run from 0 to 248 in steps of 8, and the last one wraps to 0.
  for (size_t i = 0; i < u8.size(); ++i)
    u8[i] = static_cast<uint8_t>(i * 8);
  EXPECT_TRUE(clipInteger(u8, DataRawType::UInt8, 200, 100));
  // The remainder repeats that wrap. 96 is not above 100 and gives 200, while 104 gives 100.
  for (size_t i = 0; i < u8.size(); ++i)
    EXPECT_EQ(u8[i], i * 8 % 256 > 100 ? 100 : 200) << i;
}

}  // namespace
