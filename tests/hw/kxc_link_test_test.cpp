#include "hw/kxc_measurement_world.h"
#include "devices/abstract_device.h"
#include "devices/oscilloscope.h"
#include "devices/oscilloscope_channel.h"
#include "hw/usb_test_helpers.h"
#include "usb/kxc/acquisition_kxc.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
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

namespace {

// The raw code of a level on a channel's LinkTest range (index 4 of its DC
// ranges), on the scale the scope reads it with.
int64_t linkTestRaw(HardwareOscilloscopeKXC& scope, uint16_t channel, double volts) {
  const double zero = static_cast<double>(scope.getDataRawValueZero(channel));
  const double top = static_cast<double>(scope.getDataRawValueMax(channel));
  const double span = top - zero + (scope.isRangeMaxReachable(channel) ? 0 : 1);
  const double range = scope.getCapabilities().channels.at(channel).ranges.at(0).at(4);
  return std::lround(zero + volts * span / range);
}

// Each channel at its level with a ripple of four codes; selector 2 is
// channel 1's lane when both channels measure.
Instruments::KxcMeasurementModel::Samples linkTestLevels(HardwareOscilloscopeKXC* scope,
                                                          std::array<double, 2> volts) {
  return [scope, volts](uint8_t selector, uint32_t, uint32_t index) {
    const uint16_t channel = selector == 2 ? 1 : 0;
    const int64_t raw = linkTestRaw(*scope, channel, volts[channel]) + index % 4;
    return static_cast<uint16_t>(raw << kTwelveBitShift);
  };
}

}  // namespace

// Kinds 1 and 2 end to end: the device starts the LinkTest its channels
// offer, the unit measures twice (its resistance source on, then off) and
// reports once, and the verdicts are those numpy draws from the same
// samples and the channel's calibration.
TEST(KxcLinkTest, KindsOneAndTwoRunThroughTheDevice) {
  struct Row {
    std::string name;
    uint16_t kind;
    std::vector<float> source;        // the four floats of EOHM or EOH2
    std::array<double, 2> sourceOn;   // volts per channel, first measurement
    std::array<double, 2> sourceOff;  // second measurement
  };
  const std::vector<Row> rows = {
    {"kind 1, channel 1 stays high", 1, {1000, 100, 10000, 2.0f}, {2.0, 2.05}, {0.0, 0.5}},
    {"kind 1, channel 0 too low", 1, {1000, 100, 10000, 2.0f}, {1.5, 2.0}, {0.0, 0.02}},
    {"kind 2, channel 1 too high", 2, {1000, 10000, 5000, 3.0f}, {1.0, 1.3}, {0.05, 0.0}},
    {"kind 2, channel 0 stays high", 2, {1000, 10000, 5000, 3.0f}, {0.95, 0.95}, {0.2, 0.0}},
  };
  const std::string oracle = R"(
import sys
import numpy as np
for line in sys.stdin:
    f = line.split()
    kind, length = int(f[0]), int(f[5])
    s = np.array([float(x) for x in f[1:5]], dtype=np.float32)
    # The level the source shows on an intact input, in single precision.
    expected = float(s[3] if kind == 1 else s[3] / (s[1] + s[2]) * s[2])
    i = np.arange(length)
    verdicts = []
    for c in range(2):
        zero, top, reachable, rng, on, off = [float(x) for x in f[6 + 6 * c:12 + 6 * c]]
        span = top - zero + (0 if reachable else 1)
        level = lambda b: ((b + i % 4).sum() / length - zero) * (rng / span)
        verdict = 2 if abs(level(on) - expected) > 0.1 else 1
        if abs(level(off)) > 0.1:
            verdict = 2
        verdicts.append(verdict)
    print(*verdicts)
)";
  std::string input;
  std::vector<std::array<uint8_t, 2>> results;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string chunk = row.kind == 1 ? "EOHM" : "EOH2";
    const std::string floats = floatsHex(row.source);
    KxcMeasurementRig rig(changedKxcDeviceData(
      R"({"drop": ["ECHN0/EOH2", "ECHN1/EOH2"], "set": {"ECHN0/)" + chunk + R"(": ")" + floats +
      R"(", "ECHN1/)" + chunk + R"(": ")" + floats + R"("}})"));
    ASSERT_EQ(rig.scope->getCalibration().resistanceKind, row.kind);
    rig.sendEvents(false, true);
    HardwareOscilloscopeKXC* scope = rig.scope.get();
    rig.measurement.setScripts({RunScript{{RunSegment{}}, 0, linkTestLevels(scope, row.sourceOn)},
                                RunScript{{RunSegment{}}, 0, linkTestLevels(scope, row.sourceOff)}});
    auto device = AbstractDevice::create<Oscilloscope>(rig.hardware.oscilloscope, false);
    for (uint16_t c = 0; c < 2; ++c) {
      device->getChannel(c)->setEnabled(true);
      device->getChannel(c)->setCoupling(0);
      EXPECT_TRUE(device->getChannel(c)->hasLinkTest());
    }
    const KxcAdcChoice choice =
      adcModeChoiceKXC(linkTestSettings(), 3, scope->getAdcMode(), row.kind);
    ASSERT_NO_THROW(device->startLinkTest());
    ASSERT_TRUE(eventually([&] { return device->isLinkTestCompleted(); }, std::chrono::seconds(20)))
      << "the LinkTest never completed";
    EXPECT_EQ(rig.measurement.blockStarts(), 2u);
    EXPECT_EQ(rig.events.count(Event::DataReady), 1u);
    const std::vector<uint8_t>* verdicts = device->getLinkTestData();
    ASSERT_NE(verdicts, nullptr);
    ASSERT_GE(verdicts->size(), 2u);
    results.push_back({verdicts->at(0), verdicts->at(1)});
    std::ostringstream line;
    line.precision(17);
    line << row.kind;
    for (float f : row.source)
      line << ' ' << f;
    line << ' ' << choice.linkTestRecordLength;
    for (uint16_t c = 0; c < 2; ++c)
      line << ' ' << scope->getDataRawValueZero(c) << ' ' << scope->getDataRawValueMax(c) << ' '
           << (scope->isRangeMaxReachable(c) ? 1 : 0) << ' '
           << scope->getCapabilities().channels.at(c).ranges.at(0).at(4) << ' '
           << linkTestRaw(*scope, c, row.sourceOn[c]) << ' '
           << linkTestRaw(*scope, c, row.sourceOff[c]);
    input += line.str() + "\n";
  }
  std::istringstream expected(runPython(oracle, input));
  for (size_t i = 0; i < results.size(); ++i) {
    int first = 0;
    int second = 0;
    ASSERT_TRUE(expected >> first >> second);
    EXPECT_EQ(results[i][0], first) << rows[i].name;
    EXPECT_EQ(results[i][1], second) << rows[i].name;
  }
}
