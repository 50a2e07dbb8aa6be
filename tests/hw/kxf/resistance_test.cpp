// KXF resistance measurement through the data path's post-processing,
// against a Python oracle written from the rules alone: the circuit's
// voltage for a resistance, as a raw value, comes back as that resistance;
// a full sweep of raw values gives ohms that never decrease, within the
// range, 0 at raw zero and the range's top past the open-circuit pole.
#include "hw/kxf/kxf_measurement_fixture.h"

#include "support/python.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Raw samples as the data path hands them to the post-processing (16-bit
// words holding 14-bit samples), in a buffer wide enough for the floats
// that come back.
std::vector<float> kxfRawWords(const std::vector<int64_t>& raws) {
  std::vector<float> buffer(raws.size());
  std::vector<uint16_t> words(raws.size());
  for (size_t i = 0; i < raws.size(); ++i)
    words[i] = static_cast<uint16_t>(raws[i] << 2);
  std::memcpy(buffer.data(), words.data(), words.size() * sizeof(uint16_t));
  return buffer;
}

struct KxfResistanceCase {
  const char* fixture;
  bool differential;
  bool earthLock;
  bool poleInside;  // for some range
};

class KxfResistanceOracleTest : public KxfMeasurementFixture,
                                public testing::WithParamInterface<KxfResistanceCase> {
protected:
  void SetUp() override {}
};

TEST_P(KxfResistanceOracleTest, OhmsInvertTheCircuitsVoltageAndNeverDecrease) {
  const KxfResistanceCase c = GetParam();
  ASSERT_EQ(openWith(c.fixture, c.differential ? getUSBDeviceModelKXFD() : getUSBDeviceModelKXF()),
            0);
  constexpr uint16_t kChannel = 1;
  constexpr int64_t kRawLimit = (1 << 14) - 1;
  const auto& caps = scope().getCapabilities().channels[kChannel];
  ASSERT_EQ(caps.isDifferential, c.differential);
  const std::vector<double> fractions = {0.02, 0.1, 0.25, 0.5, 0.75, 1.0};
  auto s = blockSettings(1u << kChannel, 14, 1e6);
  s.channels[0].triggerEnabled = false;
  s.channels[kChannel].coupling = 4;
  s.channels[kChannel].earthLockEnabled = c.earthLock;
  const auto& record = scope().getDeviceData().channels[kChannel].resistanceRecord;
  std::ostringstream hex;
  for (uint8_t byte : record)
    hex << std::hex << std::setw(2) << std::setfill('0') << int{byte};
  const auto list = [](const std::vector<double>& values) {
    std::ostringstream out;
    out << std::setprecision(17) << "[";
    for (size_t i = 0; i < values.size(); ++i)
      out << (i ? ", " : "") << values[i];
    return out.str() + "]";
  };
  const size_t ranges = caps.ranges[4].size();
  std::ostringstream input;
  for (size_t range = 0; range < ranges; ++range) {
    s.channels[kChannel].rangeIndex = range;
    ASSERT_TRUE(scope().start(s, true)) << range;
    input << "{\"differential\": " << (c.differential ? "true" : "false")
          << ", \"earth_lock\": " << (c.earthLock ? "true" : "false") << ", \"record\": \""
          << hex.str() << "\", \"volt_ranges\": " << list(caps.ranges[0])
          << ", \"ohm_ranges\": " << list(caps.ranges[4]) << ", \"range\": " << range
          << ", \"zero\": " << scope().getDataRawValueZero(kChannel)
          << ", \"max\": " << scope().getDataRawValueMax(kChannel)
          << ", \"fractions\": " << list(fractions) << "}\n";
  }
  const auto lines =
    kxfOracleLines(runPython(kxfOracleScript("kxf_resistance_check.py"), input.str()));
  ASSERT_EQ(lines.size(), ranges);
  size_t polesInside = 0;
  size_t pairsChecked = 0;
  for (size_t range = 0; range < ranges; ++range) {
    s.channels[kChannel].rangeIndex = range;
    ASSERT_TRUE(scope().start(s, true)) << range;
    std::istringstream fields(lines[range]);
    std::string poleText;
    uint32_t code = 0;
    double ohms = 0;
    fields >> code >> ohms >> poleText;
    const double pole = std::stod(poleText);
    std::vector<double> raws(fractions.size());
    for (double& raw : raws)
      fields >> raw;
    // The current source as the circuit's rules set it (front-end
    // register 27, little-endian).
    const auto written = model->busyBee(kChannel).registers[27];
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0] | written[1] << 8, static_cast<int>(code)) << "range " << range;
    const int64_t zero = scope().getDataRawValueZero(kChannel);
    // The highest raw value the data path can hand over: the calibrated
    // maximum, or the largest 14-bit sample below it.
    const int64_t top = std::min<int64_t>(scope().getDataRawValueMax(kChannel), kRawLimit);
    const auto ohmsOf = [&](const std::vector<int64_t>& values) {
      auto buffer = kxfRawWords(values);
      void* buffers[4] = {};
      buffers[kChannel] = buffer.data();
      EXPECT_EQ(scope().postProcessData(buffers, 4, static_cast<uint32_t>(values.size())),
                values.size());
      return buffer;
    };
    // The inverse pair: a resistance's voltage as a raw value comes back
    // as that resistance within one raw step.
    for (size_t f = 0; f < fractions.size(); ++f) {
      const auto raw = static_cast<int64_t>(std::lround(raws[f]));
      if (raw - 1 <= zero || raw + 1 >= top || (!std::isnan(pole) && raw + 1 >= pole))
        continue;
      const auto back = ohmsOf({raw - 1, raw, raw + 1});
      const double r = fractions[f] * ohms;
      const double step = std::max(back[2] - back[1], back[1] - back[0]);
      EXPECT_NEAR(back[1], r, step * 1.001 + 1e-6 * r)
        << "range " << range << " resistance " << r << " raw " << raw;
      ++pairsChecked;
    }
    // The full sweep of raw values.
    std::vector<int64_t> sweep(kRawLimit + 1);
    for (size_t i = 0; i < sweep.size(); ++i)
      sweep[i] = static_cast<int64_t>(i);
    const auto all = ohmsOf(sweep);
    for (size_t i = 0; i < all.size(); ++i) {
      ASSERT_GE(all[i], 0.0f) << "range " << range << " raw " << i;
      ASSERT_LE(all[i], static_cast<float>(ohms)) << "range " << range << " raw " << i;
      if (i > 0) {
        ASSERT_GE(all[i], all[i - 1]) << "range " << range << " raw " << i;
      }
      if (static_cast<int64_t>(i) <= zero) {
        ASSERT_EQ(all[i], 0.0f) << "range " << range << " raw " << i;
      }
      // Past the raw maximum a sample reads as the full volt range.
      if (static_cast<int64_t>(i) > scope().getDataRawValueMax(kChannel)) {
        ASSERT_EQ(all[i], all[static_cast<size_t>(scope().getDataRawValueMax(kChannel))])
          << "range " << range << " raw " << i;
      }
    }
    if (!std::isnan(pole) && pole < static_cast<double>(top)) {
      ++polesInside;
      for (auto i = static_cast<size_t>(std::ceil(pole + 1e-9)); i < all.size(); ++i)
        ASSERT_EQ(all[i], static_cast<float>(ohms)) << "range " << range << " raw " << i;
    }
  }
  EXPECT_GT(pairsChecked, ranges);
  // Where the current source tops out the pole comes into the volt range.
  if (c.poleInside) {
    EXPECT_GT(polesInside, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Circuits, KxfResistanceOracleTest,
  testing::Values(KxfResistanceCase{"kxf_resistance_circuits", false, false, true},
                  KxfResistanceCase{"kxf_resistance_circuits", true, false, false},
                  KxfResistanceCase{"kxf_resistance_circuits", true, true, true}),
  [](const testing::TestParamInfo<KxfResistanceCase>& info) {
    return std::string(info.param.differential ? (info.param.earthLock ? "EarthLock" : "Differential")
                                               : "SingleEnded");
  });

}  // namespace
