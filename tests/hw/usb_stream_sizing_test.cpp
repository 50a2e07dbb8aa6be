/*
 * Checks the arithmetic that sizes a data stream, picks an oversampling factor and turns doubles
 * into bounded integers. The sizing cases run from a table; the factor tests pass rate and length
 * by reference and look at what comes back in them. Both parts include zero, NaN or infinite
 * input, or a device that grants no exact rate.
 */
#include "usb/checked_integer.h"
#include "usb/stream_sizing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace Zorvan;

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(StreamSizing, BuffersFollowTheRateWithinTheMemoryBudget) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    uint64_t physical;
    uint32_t enabled;
    uint64_t samples;
    uint32_t size;
    // Ceiling on the buffer count: the worked example would need 10,000 buffers for its ten
    // seconds and gets 32.
    uint16_t most;
    double rate;
    uint64_t bytes;
    uint64_t count;
  } cases[] = {
    {"16 GiB, the worked example", 16 * kGiB, 2, 1000, 2, 32, 1e6, 4000, 32},
    {"16 GiB, no budget", 16 * kGiB, 2, 1000000, 2, 65535, 1e8, 4000000, 1000},
    {"512 MiB, a fifth of it", kGiB / 2, 2, 1000000, 2, 65535, 1e8, 4000000, 26},
    {"size unknown, no budget", 0, 2, 1000000, 2, 65535, 1e8, 4000000, 1000},
    {"two buffers raised to four", 16 * kGiB, 1, 1000, 1, 32, 200, 1000, 4},
    {"rate 0", 16 * kGiB, 1, 1000, 1, 32, 0, 1000, 4},
    {"rate NaN", 16 * kGiB, 1, 1000, 1, 32, nan, 1000, 4},
    {"rate infinite", 16 * kGiB, 1, 1000, 1, 32, INFINITY, 1000, 32},
    {"nothing enabled", 16 * kGiB, 0, 1000, 2, 32, 1e6, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is the seconds to hold: 1e8 samples/s for 10 s, in buffers of 1,000,000
    // samples, makes 1000 buffers. A fifth of 512 MiB is 107,374,182 bytes, room for 26 buffers of
    // 4,000,000.
    const auto sizing = sizeDataStream(c.physical, c.enabled, c.samples, c.size, c.most, c.rate, 10.0);
    EXPECT_EQ(sizing.bufferBytes, c.bytes);
    EXPECT_EQ(sizing.bufferCount, c.count);
  }
}

// Grants each rate and length unchanged, so the record size alone decides the factor.
StreamVerifier exactVerifier() {
  return {[](double rate) { return rate; }, [](uint64_t length) { return length; }};
}

TEST(DecimationFactor, ShortRecordsAreOversampledUntilTwoPacketsFill) {
  double rate = 1e6;
  uint64_t length = 100;
  // Two packets take 1024 samples here. Ten times 100 falls short, so the factor is 11, and both
  // rate and length are scaled by it in place.
  EXPECT_EQ(findDecimationFactor(rate, length, 8, 1, 512, exactVerifier()), 11u);
  EXPECT_EQ(rate, 1.1e7);
  EXPECT_EQ(length, 1100u);
  rate = 1e6;
  length = 1024;
  EXPECT_EQ(findDecimationFactor(rate, length, 8, 1, 512, exactVerifier()), 1u);
  EXPECT_EQ(length, 1024u);
}

TEST(DecimationFactor, RateZeroOrNoExactPairFails) {
  double rate = 0;
  uint64_t length = 100;
  // Failure is factor 0, with rate and length left as they were passed.
  EXPECT_EQ(findDecimationFactor(rate, length, 8, 1, 512, exactVerifier()), 0u);
  EXPECT_EQ(rate, 0);
  EXPECT_EQ(length, 100u);
  rate = 1e6;
  // Never answers with the rate asked for, so no factor can match exactly.
  const StreamVerifier never{[](double r) { return r + 1; }, [](uint64_t l) { return l; }};
  EXPECT_EQ(findDecimationFactor(rate, length, 8, 1, 512, never), 0u);
  EXPECT_EQ(rate, 1e6);
}

TEST(CheckedInteger, ClampsInDoubleAndNamesTheNaNBound) {
  // Halves round away from zero.
  EXPECT_EQ(checkedInteger<int32_t>(2.5, -10, 10, 0), 3);
  EXPECT_EQ(checkedInteger<int32_t>(-2.5, -10, 10, 0), -3);
  EXPECT_EQ(checkedInteger<int32_t>(1e300, -10, 10, 0), 10);
  EXPECT_EQ(checkedInteger<int32_t>(-INFINITY, -10, 10, 0), -10);
  // NaN compares with neither bound, so the fourth argument names its result.
  EXPECT_EQ(checkedInteger<int32_t>(NAN, -10, 10, 7), 7);
  EXPECT_EQ(checkedInteger<uint64_t>(1e30), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(checkedInteger<uint64_t>(-1.0), 0u);
  // Just above the largest int64_t, about 9.22e18.
  EXPECT_EQ(checkedInteger<int64_t>(9.3e18), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(checkedInteger<uint8_t>(255.4), 255);
}

}  // namespace
