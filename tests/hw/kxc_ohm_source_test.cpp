/*
 * Turns hand-built source bytes into a KxcOhmSource and checks the converter code and reference
 * voltage computed from it. sourceData lays out the bytes, ohmSourceOfKXC parses them, and
 * ohmSourceSettingKXC combines the result with a voltage, a resistance range and the index of a
 * series resistor. The last test sends damaged values down the same path and expects limited codes
 * and finite references.
 */
#include "usb/kxc/ohm_source_kxc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Zorvan;

namespace {

std::vector<uint8_t> sourceData(float parallel, float series0, float series1, uint16_t lo,
                                uint16_t hi, float fullScale) {
  // The block has 32 bytes: floats in host byte order, the two codes low byte first, and zeros
  // from byte 20 on.
  std::vector<uint8_t> bytes(32, 0);
  std::memcpy(bytes.data(), &parallel, 4);
  std::memcpy(bytes.data() + 4, &series0, 4);
  std::memcpy(bytes.data() + 8, &series1, 4);
  bytes[12] = static_cast<uint8_t>(lo);
  bytes[13] = static_cast<uint8_t>(lo >> 8);
  bytes[14] = static_cast<uint8_t>(hi);
  bytes[15] = static_cast<uint8_t>(hi >> 8);
  std::memcpy(bytes.data() + 16, &fullScale, 4);
  return bytes;
}

TEST(KxcOhmSource, ReadsTheSourceData) {
  const KxcOhmSource source = ohmSourceOfKXC(sourceData(1e6f, 1000, 100000, 100, 4000, 5));
  EXPECT_EQ(source.parallelResistance, 1e6f);
  EXPECT_EQ(source.seriesResistance[1], 100000.0f);
  EXPECT_EQ(source.codeMinimum, 100);
  EXPECT_EQ(source.codeMaximum, 4000);
  EXPECT_EQ(source.fullScaleVoltage, 5.0f);
  EXPECT_EQ(ohmSourceOfKXC({}).codeMaximum, 0);
}

TEST(KxcOhmSource, CodeForTheRange) {
  const KxcOhmSource source = ohmSourceOfKXC(sourceData(1e6f, 1000, 100000, 100, 4000, 5));
  // ((0.2 / 1e6) + 0.2 / 1000) x 1000 + 0.2 = 0.4002 V; steps of 5 / 3900 V.
  const double step = 5.0 / 3900;
  const double target = (0.2f / 1e6 + 0.2f / 1000.0) * 1000 + double(0.2f);
  const auto setting = ohmSourceSettingKXC(source, 0.2f, 1000, 0);
  // 0.4002 V over steps of about 1.282 mV is 312.2, so the code is 100 + 312 = 412 and the
  // reference is 312 steps, or 0.4 V.
  EXPECT_EQ(setting.code, 100 + std::lround(target / step));
  EXPECT_DOUBLE_EQ(setting.reference, step * (setting.code - 100));
  // The larger series resistor asks for more than the converter has.
  EXPECT_EQ(ohmSourceSettingKXC(source, 0.2f, 1000, 1).code, 4000);
}

struct DamagedCase {
  const char* name;
  std::vector<uint8_t> data;
  double resistanceRange;
  uint16_t code;
};

// Zero resistances and crossed limits come from damaged device data: every
// result stays within the converter's limits, and nothing undefined runs.
TEST(KxcOhmSource, DamagedDataStaysWithinTheLimits) {
  // In the formula above, a zero divisor makes the target infinite, which must end at the limit
  // 4000. With all resistances zero, infinity times zero is NaN, which must end at 100. Crossed
  // limits settle on the first one given, 4000.
  const DamagedCase cases[] = {
      {"zero parallel resistance", sourceData(0, 1000, 1000, 100, 4000, 5), 1000, 4000},
      {"zero resistance range", sourceData(1e6f, 1000, 1000, 100, 4000, 5), 0, 4000},
      {"all zero", sourceData(0, 0, 0, 100, 4000, 5), 0, 100},
      {"zero full scale", sourceData(1e6f, 1000, 1000, 100, 4000, 0), 1000, 4000},
      {"NaN full scale",
       sourceData(1e6f, 1000, 1000, 100, 4000, std::numeric_limits<float>::quiet_NaN()), 1000, 100},
      {"limits equal", sourceData(1e6f, 1000, 1000, 700, 700, 5), 1000, 700},
      {"limits crossed", sourceData(1e6f, 1000, 1000, 4000, 100, 5), 1000, 4000},
  };
  for (const DamagedCase& c : cases) {
    const auto setting = ohmSourceSettingKXC(ohmSourceOfKXC(c.data), 0.2f, c.resistanceRange, 0);
    EXPECT_EQ(setting.code, c.code) << c.name;
    EXPECT_TRUE(std::isfinite(setting.reference)) << c.name;
  }
}

}  // namespace
