/*
 * Converts raw codes to ohms and checks the results against a voltage divider, a Python evaluation
 * and the expected shape of a full sweep. The two builder functions fill a KxcOhmConversion, and
 * convertToOhmsKXC then replaces the raw codes in a buffer with floats. convertedSweep does this
 * for the 4096 codes of a 12-bit converter, so the index of a result is also its raw code.
 */
#include "support/python.h"
#include "usb/kxc/resistance_kxc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// 12-bit raw codes over a 2 V range.
KxcOhmConversion dividerConversion(uint16_t kind, double sourceVoltage, double series,
                                   double parallel, double rmax, double maximumVoltage) {
  // Code 2048 is 0 V and 4095 is 2 V, so one raw step is 2 / 2047 V, just under 1 mV.
  KxcOhmConversion c;
  c.kind = kind;
  c.rawZero = 2048;
  c.rawMaximum = 4095;
  c.voltageRange = 2.0;
  c.resistanceRange = rmax;
  c.sourceVoltage = sourceVoltage;
  c.seriesResistance = series;
  c.parallelResistance = parallel;
  c.maximumVoltage = maximumVoltage;
  return c;
}

KxcOhmConversion kindOneConversion(float f0, float f1, float f2, float f3, double rmax) {
  KxcOhmConversion c;
  c.kind = 1;
  c.rawZero = 2048;
  c.rawMaximum = 4095;
  c.voltageRange = 2.0;
  c.resistanceRange = rmax;
  c.source[0] = f0;
  c.source[1] = f1;
  c.source[2] = f2;
  c.source[3] = f3;
  c.maximumVoltage = f3 - 0.1;
  return c;
}

// The voltage a resistance makes across the source's divider.
double dividerVolts(double r, double vs, double rs, double rp) {
  // The parallel resistance loads the measured one. For 1000 ohms with 1.8 V, 1000 and 1e6 ohms,
  // the load is 999 ohms and the voltage about 0.8996 V.
  const double load = r * rp / (r + rp);
  return vs * load / (rs + load);
}

std::vector<float> convertedSweep(const KxcOhmConversion& c) {
  std::vector<float> buffer(4096);
  // The codes fill the first half of the float buffer and are converted in place. Result k covers
  // the bytes of codes 2k and 2k + 1, so a conversion must not overwrite codes it has yet to read.
  auto* raw = reinterpret_cast<uint16_t*>(buffer.data());
  for (uint16_t i = 0; i < 4096; ++i)
    raw[i] = i;
  convertToOhmsKXC(buffer.data(), 4096, 2, c);
  return buffer;
}

struct SweepRow {
  std::string name;
  KxcOhmConversion conversion;
  // The first raw code at or past the pole; 4096: none within the sweep.
  uint32_t pole;
};

}  // namespace

TEST(KxcResistance, VoltsOfAResistanceConvertBackWithinOneRawStep) {
  // The first row limits the voltage to 1.5 V. The largest resistance tried, 5000 ohms, gives
  // 1.4988 V and so stays just inside it, even one raw step higher.
  const std::vector<KxcOhmConversion> conversions = {
    dividerConversion(2, 1.8, 1000, 1e6, 1e5, 1.5),
    dividerConversion(3, 1.2, 10000, 1e7, 1e6, 1e6),
  };
  for (const KxcOhmConversion& c : conversions) {
    SCOPED_TRACE(c.kind);
    for (double r : {10.0, 100.0, 470.0, 1000.0, 2200.0, 5000.0}) {
      const double v = dividerVolts(r, c.sourceVoltage, c.seriesResistance, c.parallelResistance);
      const double raw = std::round(c.rawZero + v / c.voltageRange * (c.rawMaximum - c.rawZero));
      std::vector<float> buffer(3);
      auto* words = reinterpret_cast<uint16_t*>(buffer.data());
      words[0] = static_cast<uint16_t>(raw - 1);
      words[1] = static_cast<uint16_t>(raw);
      words[2] = static_cast<uint16_t>(raw + 1);
      convertToOhmsKXC(buffer.data(), 3, 2, c);
      // Rounding moves the code by at most half a step, so the codes on either side must enclose
      // the true resistance; the distance between them is the tolerance for the middle one.
      EXPECT_LE(buffer[0], r) << r;
      EXPECT_GE(buffer[2], r) << r;
      EXPECT_NEAR(buffer[1], r, buffer[2] - buffer[0]) << r;
    }
  }
}

TEST(KxcResistance, KindOneEqualsThePythonEvaluation) {
  // These values must match those in the script. The result leaves 0 at about 0.306 V, and the
  // denominator reaches 0 at 9500 / 6000 = 1.583 V, below the 1.8 V limit, so codes from 3669 on
  // give the full 20000.
  const KxcOhmConversion c = kindOneConversion(1000.0f, 200.0f, 5000.0f, 1.9f, 20000);
  const std::vector<float> ohms = convertedSweep(c);
  const std::string script = R"(
import numpy as np
f0, f1, f2, f3 = (float(np.float32(x)) for x in (1000.0, 200.0, 5000.0, 1.9))
raw = np.arange(4096, dtype=np.float64)
v = np.clip((raw - 2048) * 2.0 / (4095 - 2048), 0, f3 - 0.1)
den = v * (f0 + f2) - f3 * f2
r = (f3 * f1 * f2 - v * f1 * f2 - v * f0 * (f1 + f2)) / np.where(den < 0, den, -1)
r = np.where(den >= 0, 20000, np.clip(r, 0, 20000))
r = np.where(v <= 0, 0, r)
print(" ".join(repr(float(np.float32(x))) for x in r))
)";
  std::istringstream expected(runPython(script));
  for (size_t i = 0; i < ohms.size(); ++i) {
    double want = 0;
    ASSERT_TRUE(expected >> want) << i;
    ASSERT_FLOAT_EQ(ohms[i], static_cast<float>(want)) << "raw " << i;
  }
}

TEST(KxcResistance, SweepsRiseFromZeroToTheRangeAndStayThere) {
  // The poles lie at 1.0 V, 1.8 x 1000 / 101000 = 0.018 V and, for kind 1, 1.9 x 1000 / 4000 =
  // 0.475 V. The row within its limit stops at 1.5 V, about 5025 ohms, far below its range of 1e9.
  const std::vector<SweepRow> rows = {
    // The source reference lies inside the voltage range: past it the
    // input is open.
    {"kind 3, open input", dividerConversion(3, 1.0, 1000, 1e7, 1e5, 1e5), 0},
    {"kind 2, parallel resistance small against the series one",
     dividerConversion(2, 1.8, 1e5, 1000, 1e5, 1.5), 0},
    {"kind 2 within its limit", dividerConversion(2, 1.8, 1000, 1e6, 1e9, 1.5), 4096},
    {"kind 1 with a pole below its limit", kindOneConversion(3000.0f, 100.0f, 1000.0f, 1.9f, 1e5),
     0},
  };
  for (const SweepRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<float> ohms = convertedSweep(row.conversion);
    const double rmax = row.conversion.resistanceRange;
    bool reachedTop = false;
    for (size_t i = 0; i < ohms.size(); ++i) {
      ASSERT_GE(ohms[i], 0.0f) << i;
      ASSERT_LE(ohms[i], rmax) << i;
      // Codes up to 2048 mean 0 V or less and must read as 0 ohms.
      if (i <= 2048) {
        ASSERT_EQ(ohms[i], 0.0f) << i;
      }
      if (i > 0) {
        ASSERT_GE(ohms[i], ohms[i - 1]) << "raw " << i;
      }
      // Tested before the flag is updated, so it binds the codes after the first one at the top. A
      // formula that changes sign past its pole would fail here.
      if (reachedTop) {
        ASSERT_EQ(ohms[i], static_cast<float>(rmax)) << i;
      }
      reachedTop = reachedTop || ohms[i] == static_cast<float>(rmax);
    }
    // The value 0 marks a row that must end at its range; other values mark one that must stay
    // below it.
    if (row.pole == 0)
      EXPECT_EQ(ohms.back(), static_cast<float>(rmax));
    else
      EXPECT_LT(ohms.back(), static_cast<float>(rmax));
  }
}
