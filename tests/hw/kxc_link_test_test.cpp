#include "hw/kxc_measurement_world.h"
#include "usb/kxc/acquisition_kxc.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using RunScript = Zorvan::Test::Instruments::KxcMeasurementModel::Script;
using RunSegment = Zorvan::Test::Instruments::KxcMeasurementModel::Segment;
using RunFault = Zorvan::Test::Instruments::KxcMeasurementModel::Fault;

namespace {

// Device data of the KXC with the given chunk changes.
std::vector<uint8_t> changedKxcDeviceData(const std::string& changes) {
  const std::string hex = runPython(
    "import json, sys\nsys.path.insert(0, '" + testDataPath("instruments/fixtures") +
      "')\nimport kxc\nprint(kxc.eeprom(kxc.tree('kxc', changes=json.loads(sys.stdin.read()))).hex())\n",
    changes);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string floatsHex(const std::vector<float>& values) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (float v : values) {
    uint8_t bytes[4];
    std::memcpy(bytes, &v, 4);
    for (uint8_t b : bytes) {
      text += digits[b >> 4];
      text += digits[b & 15];
    }
  }
  return text;
}

// Kind 1 ("EOHM") with a source of 0 V: an input at zero passes phase 1.
std::vector<uint8_t> kindOneDeviceData() {
  const std::string eohm = floatsHex({1000.0f, 100.0f, 10000.0f, 0.0f});
  return changedKxcDeviceData(R"({"drop": ["ECHN0/EOH2", "ECHN1/EOH2"], "set": {"ECHN0/EOHM": ")" +
                              eohm + R"(", "ECHN1/EOHM": ")" + eohm + R"("}})");
}

// Kind 3 with the step references 1, 2 and 3 V.
std::vector<uint8_t> kindThreeDeviceData() {
  std::string eoh3 = floatsHex({10000.0f, 1000.0f, 100000.0f});
  eoh3 += "0000ff0f";  // converter minimum 0, maximum 4095
  eoh3 += floatsHex({2.5f, 1.0f, 2.0f, 3.0f});
  return changedKxcDeviceData(R"({"drop": ["ECHN0/EOH2", "ECHN1/EOH2"], "set": {"ECHN0/EOH3": ")" +
                              eoh3 + R"(", "ECHN1/EOH3": ")" + eoh3 +
                              R"(", "ESCP/EOH3": "01000200030004000500"}})");
}

// Memory words hold 12-bit samples in their upper bits.
constexpr unsigned kTwelveBitShift = 4;

// Channel 0 stays at full scale (no source level), channel 1 at zero.
Instruments::KxcMeasurementModel::Samples levelOfChannels(HardwareOscilloscopeKXC* scope) {
  return [scope](uint8_t selector, uint32_t, uint32_t) {
    const int64_t raw = selector == 2 ? scope->getDataRawValueZero(1) : scope->getDataRawValueMax(0);
    return static_cast<uint16_t>(raw << kTwelveBitShift);
  };
}

OscilloscopeSettings linkTestSettings() {
  OscilloscopeSettings s = kxcMeasurementSettings(1e8, true, 12);
  s.linkTest = true;
  return s;
}

}  // namespace

TEST(KxcSegmentFaults, AnErrorOrUnplugAtTheThirdRecordKeepsTheFirstTwo) {
  for (const RunFault fault : {RunFault::ControllerError, RunFault::Unplug}) {
    SCOPED_TRACE(fault == RunFault::Unplug ? "unplug" : "controller error");
    KxcMeasurementRig rig;
    // The trigger event comes while the segments are read.
    rig.sendEvents(true, true);
    rig.measurement.setScripts({RunScript{std::vector<RunSegment>(4), 0, {}}});
    rig.measurement.faultAtRecordRead(3, fault);
    ASSERT_TRUE(rig.scope->start(kxcMeasurementSettings(1e8, false, 12, 1000, 4), false));
    // The records are kept before the trigger is reported. An instrument
    // that left may or may not have sent its data ready before it went.
    ASSERT_TRUE(rig.events.waitFor(Event::Triggered, 1)) << "no trigger after the start";
    EXPECT_EQ(rig.scope->getMeasuredSegmentCount(), 2u);
    if (fault == RunFault::Unplug)
      continue;
    ASSERT_TRUE(rig.events.waitFor(Event::DataReady, 1)) << "no data ready after the start";
    const auto events = rig.events.events();
    const std::vector<Event> expected = {Event::Triggered, Event::DataReady};
    EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + 2), expected);
    EXPECT_EQ(rig.scope->getMeasuredSegmentCount(), 2u);
  }
}

TEST(KxcSegmentFaults, NotMeasuredBeyondThePendingCountLeavesNoRecord) {
  KxcMeasurementRig rig;
  rig.sendEvents(false, true);
  rig.measurement.setScripts({RunScript{std::vector<RunSegment>(3), 7, {}}});
  ASSERT_NO_FATAL_FAILURE(rig.measure(kxcMeasurementSettings(1e8, false, 12, 1000, 3)));
  EXPECT_EQ(rig.scope->getMeasuredSegmentCount(), 0u);
  EXPECT_EQ(rig.measurement.recordReads(), 0u);
}

TEST(KxcLinkTest, KindOneMeasuresTwiceAndReportsOnce) {
  KxcMeasurementRig rig(kindOneDeviceData());
  ASSERT_EQ(rig.scope->getCalibration().resistanceKind, 1);
  rig.sendEvents(false, true);
  HardwareOscilloscopeKXC* scope = rig.scope.get();
  rig.measurement.setScripts({RunScript{{RunSegment{}}, 0, levelOfChannels(scope)}});
  ASSERT_NO_FATAL_FAILURE(rig.measure(linkTestSettings()));
  EXPECT_EQ(rig.measurement.blockStarts(), 2u);
  EXPECT_EQ(rig.events.count(Event::DataReady), 1u);
  EXPECT_EQ(rig.scope->getLinkTestState(), 0u);
  const auto* results = rig.scope->getLinkTestData();
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->at(0), 2);
}

TEST(KxcLinkTest, ARefusedSecondPhaseEndsWithOneDataReady) {
  KxcMeasurementRig rig(kindOneDeviceData());
  rig.sendEvents(false, true);
  HardwareOscilloscopeKXC* scope = rig.scope.get();
  rig.measurement.setScripts({RunScript{{RunSegment{}}, 0, levelOfChannels(scope)}});
  rig.measurement.refuseStart(2);
  ASSERT_NO_FATAL_FAILURE(rig.measure(linkTestSettings()));
  EXPECT_EQ(rig.measurement.blockStarts(), 1u);
  EXPECT_EQ(rig.scope->getLinkTestState(), 0u);
  const auto* results = rig.scope->getLinkTestData();
  ASSERT_NE(results, nullptr);
  // The failure of the first phase stays; the pass it could not confirm is
  // not reported.
  EXPECT_EQ(results->at(0), 2);
  EXPECT_EQ(results->at(1), 0);
  // Nothing more comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.events.count(Event::DataReady), 1u);
}

TEST(KxcLinkTest, KindThreeDecidesOnTheFirstStepThatMatches) {
  struct Row {
    std::string name;
    std::array<double, 6> volts;  // window levels
    uint8_t result;
  };
  const std::vector<Row> rows = {
    {"first step", {1.5, 0.5, 0, 0, 0, 0}, 1},
    {"second step", {1.5, 0.0, 3.0, 1.0, 0, 0}, 1},
    {"third step", {0, 0, 0, 0, 3.2, 0.1}, 1},
    {"no step", {0.2, 0.1, 0.2, 0.1, 0.2, 0.1}, 2},
  };
  // The samples each window sees, with a small ripple, and the decision
  // numpy's window means give on their own.
  const std::string oracle = R"(
import sys
import numpy as np
starts = [1.75e-3, 3.75e-3, 6.75e-3, 8.75e-3, 11.75e-3, 13.75e-3]
for line in sys.stdin:
    w = [float(x) for x in line.split()]
    rate, zero, low, high, rng, n = w[0], w[1], w[2], w[3], w[4], int(w[5])
    refs, volts = w[6:9], w[9:15]
    k = rng * 0.2 / (high - low)
    i = np.arange(n)
    t = i / rate
    level = np.zeros(n)
    for s, v in zip(starts, volts):
        level[(t >= s) & (t < s + 0.5e-3)] = v
    raw = np.floor(zero + level / k + 0.5) + (i * 37 % 11) - 5
    length = int(np.round(rate * 0.0005))
    means = [raw[int(np.round(rate * s)):int(np.round(rate * s)) + length].mean() for s in starts]
    W = [(m - zero) * k for m in means]
    ok = any(abs((W[2 * j] - W[2 * j + 1]) - refs[j]) <= 0.25 for j in range(3))
    print(1 if ok else 2)
)";
  const std::vector<uint8_t> data = kindThreeDeviceData();
  std::string input;
  std::vector<uint8_t> results;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KxcMeasurementRig rig(data);
    ASSERT_EQ(rig.scope->getCalibration().resistanceKind, 3);
    rig.sendEvents(false, true);
    const OscilloscopeSettings s = linkTestSettings();
    const KxcAdcChoice choice = adcModeChoiceKXC(s, 3, rig.scope->getAdcMode(), 3);
    const double rate = choice.linkTestRate;
    HardwareOscilloscopeKXC* scope = rig.scope.get();
    const double range = scope->getCapabilities().channels.at(0).ranges.at(0).at(8);
    static constexpr double starts[6] = {1.75e-3, 3.75e-3, 6.75e-3, 8.75e-3, 11.75e-3, 13.75e-3};
    rig.measurement.setScripts(
      {RunScript{{RunSegment{}}, 0, [scope, rate, range, volts = row.volts](uint8_t, uint32_t, uint32_t i) {
                   const double zero = static_cast<double>(scope->getDataRawValueZero(0));
                   const double span = static_cast<double>(scope->getDataRawValueMax(0) -
                                                           scope->getDataRawValueMin(0));
                   const double t = i / rate;
                   double level = 0;
                   for (size_t w = 0; w < 6; ++w)
                     if (t >= starts[w] && t < starts[w] + 0.5e-3)
                       level = volts[w];
                   const double raw = std::floor(zero + level / (range * 0.2 / span) + 0.5) +
                                      static_cast<double>(uint64_t{i} * 37 % 11) - 5;
                   return static_cast<uint16_t>(static_cast<uint16_t>(raw) << kTwelveBitShift);
                 }}});
    ASSERT_NO_FATAL_FAILURE(rig.measure(s));
    const auto* linkTest = rig.scope->getLinkTestData();
    ASSERT_NE(linkTest, nullptr);
    EXPECT_EQ(linkTest->at(0), linkTest->at(1));
    EXPECT_EQ(linkTest->at(0), row.result);
    results.push_back(linkTest->at(0));
    std::ostringstream line;
    line.precision(17);
    line << rate << ' ' << scope->getDataRawValueZero(0) << ' ' << scope->getDataRawValueMin(0)
         << ' ' << scope->getDataRawValueMax(0) << ' ' << range << ' '
         << choice.linkTestRecordLength << " 1 2 3";
    for (double v : row.volts)
      line << ' ' << v;
    input += line.str() + "\n";
  }
  std::istringstream expected(runPython(oracle, input));
  for (size_t i = 0; i < results.size(); ++i) {
    int want = 0;
    ASSERT_TRUE(expected >> want);
    EXPECT_EQ(results[i], want) << rows[i].name;
  }
}
