/*
 * Checks how the KXC converter gains are corrected for temperature and packed into register
 * writes. Signed core gains are encoded, passed with two correction factors to the function under
 * test, and decoded again from the five register triples it returns, so the tables can be written
 * in plain signed numbers. The first triple carries the full scale, the other four carry two gain
 * codes each.
 */
#include "usb/kxc/adc_gains_kxc.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

using namespace Zorvan;

namespace {

std::array<uint8_t, 8> codesOf(std::array<int, 8> values) {
  std::array<uint8_t, 8> codes{};
  for (size_t i = 0; i < 8; ++i)
    codes[i] = encodeGainCodeKXC(values[i]);
  return codes;
}

// Triple 0 is the full scale, so the gains start at index 1. The low byte of each value holds the
// even core and the high byte the odd one after it.
std::array<int, 8> valuesOf(const std::array<SpiTriple, 5>& triples) {
  std::array<int, 8> values{};
  for (size_t w = 0; w < 4; ++w) {
    values[2 * w] = decodeGainCodeKXC(static_cast<uint8_t>(triples[w + 1].value));
    values[2 * w + 1] = decodeGainCodeKXC(static_cast<uint8_t>(triples[w + 1].value >> 8));
  }
  return values;
}

// Negative codes are the 7-bit ones' complement of the magnitude: 1 inverted is 0x7E and 63
// inverted is 0x40. The range is thus symmetric, -63 to 63, and larger values are clamped, as 99
// to 63.
TEST(KxcAdcGains, CodesRoundTrip) {
  for (int v = -63; v <= 63; ++v)
    EXPECT_EQ(decodeGainCodeKXC(encodeGainCodeKXC(v)), v);
  EXPECT_EQ(encodeGainCodeKXC(-1), 0x7E);
  EXPECT_EQ(encodeGainCodeKXC(-63), 0x40);
  EXPECT_EQ(encodeGainCodeKXC(99), 63);
}

// The full scale and the codes go in together and are both checked, because a correction too large
// for the codes is moved partly into the full scale.
struct GainCase {
  const char* name;
  uint32_t mode;
  int fullScale;
  std::array<int, 8> codes;
  double g0, g1;
  int expectedFullScale;
  std::array<int, 8> expected;
};

// A factor of 0.999 gives 16384 x -0.001 = -16.4, so 5 becomes -11. In mode 1 the first factor
// serves cores 0 to 3 and the second cores 4 to 7; in mode 3 only cores 0, 1, 4 and 5 change.
TEST(KxcAdcGains, TemperatureCorrection) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::array<int, 8> some{5, -3, 7, 0, 2, -9, 1, 4};
  const GainCase cases[] = {
      {"no correction", 1, 20, some, 1.0, 1.0, 20, some},
      // +10 degrees at 1e-4 per degree: 16384 x -0.001 lowers every code by 16.
      {"mode 1, +10 degrees", 1, 20, some, 0.999, 0.999, 20, {-11, -19, -9, -16, -14, -25, -15, -12}},
      {"mode 1, per channel", 1, 20, some, 0.999, 1.0, 20, {-11, -19, -9, -16, 2, -9, 1, 4}},
      {"mode 3 uses four cores", 3, 20, some, 0.999, 0.999, 20, {-11, -19, 7, 0, -14, -25, 1, 4}},
      {"mode 0 takes channel 0's factor", 0, 20, some, 0.999, 1.5, 20,
       {-11, -19, -9, -16, -14, -25, -15, -12}},
      // 81.92 does not fit: one full-scale step down leaves 56.32.
      {"full scale steps down", 0, 20, {0, 0, 0, 0, 0, 0, 0, 0}, 1.005, 1.0, 19,
       {56, 56, 56, 56, 56, 56, 56, 56}},
      {"full scale steps up", 0, 20, {0, 0, 0, 0, 0, 0, 0, 0}, 0.995, 1.0, 21,
       {-56, -56, -56, -56, -56, -56, -56, -56}},
      // A factor that is not finite is no correction, not an endless search.
      {"infinite factor", 1, 20, some, inf, inf, 20, some},
      {"NaN factor", 1, 20, some, nan, 1.0, 20, some},
      // A huge finite factor: the search stops after 64 steps; the codes
      // stay, the full scale bottoms out.
      {"huge factor", 1, 20, some, 1e30, 1e30, 0, some},
      {"huge negative factor", 1, 20, some, -1e30, -1e30, 63, some},
  };
  for (const GainCase& c : cases) {
    // The name is streamed into the checks because the rows share one loop and would otherwise
    // look alike when one fails.
    const auto triples = adcGainTriplesKXC(c.mode, c.fullScale, codesOf(c.codes), c.g0, c.g1);
    EXPECT_EQ(triples[0].reg, 0x55) << c.name;
    EXPECT_EQ(triples[0].value, c.expectedFullScale) << c.name;
    EXPECT_EQ(valuesOf(triples), c.expected) << c.name;
    EXPECT_EQ(triples[1].reg, 0x34);
    EXPECT_EQ(triples[4].reg, 0x37);
  }
}

}  // namespace
