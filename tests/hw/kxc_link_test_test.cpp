/*
 * Runs the KXC oscilloscope driver against a modelled instrument and checks three things: which
 * records survive a fault during a segmented read, the verdicts of the LinkTest, and the ohms read
 * on resistance-coupled channels. The usual path is to build device data with a chosen calibration
 * kind, open a rig on it, script the samples the model returns, measure, and read the driver's
 * result. Tests with several rows also write their inputs as one text line per row, and a Python
 * oracle works out the expected results from them in one run at the end. The field order of those
 * lines must match the indices the oracle uses. Scripted samples are asked for during a
 * measurement, so the scope they point to must still be alive then.
 */
#include "hw/kxc_measurement_world.h"
#include "devices/abstract_device.h"
#include "devices/oscilloscope.h"
#include "devices/oscilloscope_channel.h"
#include "hw/usb_test_helpers.h"
#include "usb/kxc/acquisition_kxc.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  // The changes travel on standard input, so their quotes need no escaping inside the Python
  // program.
  const std::string hex = runPython(
    "import json, sys\nsys.path.insert(0, '" + testDataPath("instruments/fixtures") +
      "')\nimport kxc\nprint(kxc.eeprom(kxc.tree('kxc', changes=json.loads(sys.stdin.read()))).hex())\n",
    changes);
  std::vector<uint8_t> bytes;
  // Python's print ends the text with a line break, which leaves an odd last character; the bound
  // i + 1 < size skips it. For "0aff" and a line break the loop takes 0a and ff and stops. Text
  // that is not hexadecimal makes std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Writes each float's four bytes in memory order, as the chunks hold them: on a little-endian host
// 1000.0f, which is 0x447a0000, becomes "00007a44".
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
  // The last float is the source level. At 0 V, a channel that reads zero matches the source in
  // the first phase as well as reading zero in the second.
  const std::string eohm = floatsHex({1000.0f, 100.0f, 10000.0f, 0.0f});
  // EOH2 is dropped from both channels so that the calibration is taken from EOHM; the tests
  // assert the resulting kind before they rely on it, or use the same data.
  return changedKxcDeviceData(R"({"drop": ["ECHN0/EOH2", "ECHN1/EOH2"], "set": {"ECHN0/EOHM": ")" +
                              eohm + R"(", "ECHN1/EOHM": ")" + eohm + R"("}})");
}

// Kind 3 with the step references 1, 2 and 3 V.
std::vector<uint8_t> kindThreeDeviceData() {
  // Parallel resistor first, then the two series resistors; the resistance test repeats these
  // numbers in its oracle input, so both places must change together.
  std::string eoh3 = floatsHex({10000.0f, 1000.0f, 100000.0f});
  eoh3 += "0000ff0f";  // converter minimum 0, maximum 4095
  // The converter's full scale of 2.5 V, then the three step references, which the kind 3 LinkTest
  // passes to its oracle as "1 2 3".
  eoh3 += floatsHex({2.5f, 1.0f, 2.0f, 3.0f});
  return changedKxcDeviceData(R"({"drop": ["ECHN0/EOH2", "ECHN1/EOH2"], "set": {"ECHN0/EOH3": ")" +
                              eoh3 + R"(", "ECHN1/EOH3": ")" + eoh3 +
                              R"(", "ESCP/EOH3": "01000200030004000500"}})");
}

// Memory words hold 12-bit samples in their upper bits.
constexpr unsigned kTwelveBitShift = 4;

// Channel 0 stays at full scale (no source level), channel 1 at zero.
Instruments::KxcMeasurementModel::Samples levelOfChannels(HardwareOscilloscopeKXC* scope) {
  // The function keeps a plain pointer and asks the scope for its raw limits at each sample. It
  // ignores the sample index, so a channel's level is constant over the record.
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
  // Both faults must leave the same two records; they differ only in which events can be relied on
  // afterwards.
  for (const RunFault fault : {RunFault::ControllerError, RunFault::Unplug}) {
    SCOPED_TRACE(fault == RunFault::Unplug ? "unplug" : "controller error");
    KxcMeasurementRig rig;
    // The trigger event comes while the segments are read.
    rig.sendEvents(true, true);
    // Four segments are scripted and asked for, so the fault at the third read leaves one more
    // that is never reached.
    rig.measurement.setScripts({RunScript{std::vector<RunSegment>(4), 0, {}}});
    rig.measurement.faultAtRecordRead(3, fault);
    ASSERT_TRUE(rig.scope->start(kxcMeasurementSettings(1e8, false, 12, 1000, 4), false));
    // The records are kept before the trigger is reported. An instrument
    // that left may or may not have sent its data ready before it went.
    ASSERT_TRUE(rig.events.waitFor(Event::Triggered, 1)) << "no trigger after the start";
    // Checked as soon as the trigger is seen, which shows that the count was already in place when
    // the event went out.
    EXPECT_EQ(rig.scope->getMeasuredSegmentCount(), 2u);
    if (fault == RunFault::Unplug)
      continue;
    ASSERT_TRUE(rig.events.waitFor(Event::DataReady, 1)) << "no data ready after the start";
    const auto events = rig.events.events();
    const std::vector<Event> expected = {Event::Triggered, Event::DataReady};
    // Only the first two events are compared. Both waits above have succeeded, so the list holds
    // at least two and begin() + 2 is valid.
    EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + 2), expected);
    EXPECT_EQ(rig.scope->getMeasuredSegmentCount(), 2u);
  }
}

TEST(KxcSegmentFaults, NotMeasuredBeyondThePendingCountLeavesNoRecord) {
  KxcMeasurementRig rig;
  rig.sendEvents(false, true);
  // Three segments with a count of 7 against them: 3 less 7 is below zero, and the driver is
  // expected to end at no records instead of a wrapped count.
  rig.measurement.setScripts({RunScript{std::vector<RunSegment>(3), 7, {}}});
  // rig.measure can fail fatally inside itself, which by itself would only return from the helper;
  // the macro ends the test too.
  ASSERT_NO_FATAL_FAILURE(rig.measure(kxcMeasurementSettings(1e8, false, 12, 1000, 3)));
  EXPECT_EQ(rig.scope->getMeasuredSegmentCount(), 0u);
  // No records also means no reads: the model must not have been asked for a single one.
  EXPECT_EQ(rig.measurement.recordReads(), 0u);
}

TEST(KxcLinkTest, KindOneMeasuresTwiceAndReportsOnce) {
  KxcMeasurementRig rig(kindOneDeviceData());
  ASSERT_EQ(rig.scope->getCalibration().resistanceKind, 1);
  rig.sendEvents(false, true);
  HardwareOscilloscopeKXC* scope = rig.scope.get();
  // Channel 0 sits at full scale against a source of 0 V and so fails, while channel 1 reads zero.
  rig.measurement.setScripts({RunScript{{RunSegment{}}, 0, levelOfChannels(scope)}});
  ASSERT_NO_FATAL_FAILURE(rig.measure(linkTestSettings()));
  // Two measurements run inside one LinkTest, but the end of the first must stay internal: one
  // DataReady is counted for the pair.
  EXPECT_EQ(rig.measurement.blockStarts(), 2u);
  EXPECT_EQ(rig.events.count(Event::DataReady), 1u);
  // Back at 0, the state shows that no phase is left waiting.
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
  // Counted from 1, so the first phase runs normally and the start of the second is turned down;
  // blockStarts below does not count the refused one.
  rig.measurement.refuseStart(2);
  // The measurement must still come to its end here, or a caller waiting for data would wait on
  // after the refused start.
  ASSERT_NO_FATAL_FAILURE(rig.measure(linkTestSettings()));
  EXPECT_EQ(rig.measurement.blockStarts(), 1u);
  EXPECT_EQ(rig.scope->getLinkTestState(), 0u);
  const auto* results = rig.scope->getLinkTestData();
  ASSERT_NE(results, nullptr);
  // The failure of the first phase stays; the pass it could not confirm is
  // not reported.
  EXPECT_EQ(results->at(0), 2);
  // 0 stands for no verdict, beside 1 for a pass and 2 for a failure. Channel 1 looked right in
  // phase one, but a pass needs both phases.
  EXPECT_EQ(results->at(1), 0);
  // Nothing more comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The pause gives a late second event time to arrive; without it the count could be read too
  // early and pass by chance.
  EXPECT_EQ(rig.events.count(Event::DataReady), 1u);
}

TEST(KxcLinkTest, KindThreeDecidesOnTheFirstStepThatMatches) {
  struct Row {
    std::string name;
    // Three pairs, one per step; a step is judged by the first level of its pair less the second.
    std::array<double, 6> volts;  // window levels
    uint8_t result;
  };
  // A difference matches within 0.25 V of the references 1, 2 and 3. The second row has 1.5 - 0.0
  // = 1.5, too far from 1, then 3.0 - 1.0 = 2, a match. The third has 3.2 - 0.1 = 3.1, near enough
  // to 3. The last gives 0.1 three times and fails.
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
  // Built once, outside the loop, because the rows differ only in their samples and each build
  // starts a Python process.
  const std::vector<uint8_t> data = kindThreeDeviceData();
  std::string input;
  std::vector<uint8_t> results;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KxcMeasurementRig rig(data);
    ASSERT_EQ(rig.scope->getCalibration().resistanceKind, 3);
    rig.sendEvents(false, true);
    const OscilloscopeSettings s = linkTestSettings();
    // Asks the driver's own function for the rate and record length a LinkTest will use; the
    // samples and the oracle both need them to place the windows in time.
    const KxcAdcChoice choice = adcModeChoiceKXC(s, 3, rig.scope->getAdcMode(), 3);
    const double rate = choice.linkTestRate;
    HardwareOscilloscopeKXC* scope = rig.scope.get();
    const double range = scope->getCapabilities().channels.at(0).ranges.at(0).at(8);
    // Window starts in seconds, each window lasting 0.5 ms. The oracle holds its own copy of this
    // list, and the two must agree.
    static constexpr double starts[6] = {1.75e-3, 3.75e-3, 6.75e-3, 8.75e-3, 11.75e-3, 13.75e-3};
    rig.measurement.setScripts(
      {RunScript{{RunSegment{}}, 0, [scope, rate, range, volts = row.volts](uint8_t, uint32_t, uint32_t i) {
                   const double zero = static_cast<double>(scope->getDataRawValueZero(0));
                   const double span = static_cast<double>(scope->getDataRawValueMax(0) -
                                                           scope->getDataRawValueMin(0));
                   const double t = i / rate;
                   // Outside the six windows the input rests at 0 V, so a mean taken over the
                   // wrong samples is pulled away from the window's level.
                   double level = 0;
                   for (size_t w = 0; w < 6; ++w)
                     if (t >= starts[w] && t < starts[w] + 0.5e-3)
                       level = volts[w];
                   // Turns volts into the nearest code and adds a ripple from -5 to 5. As 37 and
                   // 11 share no factor, eleven samples in a row take each ripple value once and
                   // their mean is zero. The 64-bit product cannot overflow for a 32-bit index.
                   const double raw = std::floor(zero + level / (range * 0.2 / span) + 0.5) +
                                      static_cast<double>(uint64_t{i} * 37 % 11) - 5;
                   // The code, ripple included, has to lie from 0 to 4095: a negative double has
                   // no defined conversion to uint16_t, and a larger code would lose its top bits
                   // in the shift.
                   return static_cast<uint16_t>(static_cast<uint16_t>(raw) << kTwelveBitShift);
                 }}});
    ASSERT_NO_FATAL_FAILURE(rig.measure(s));
    const auto* linkTest = rig.scope->getLinkTestData();
    ASSERT_NE(linkTest, nullptr);
    // The samples do not depend on the selector, so both channels see the same input and must get
    // the same verdict.
    EXPECT_EQ(linkTest->at(0), linkTest->at(1));
    EXPECT_EQ(linkTest->at(0), row.result);
    results.push_back(linkTest->at(0));
    std::ostringstream line;
    // Seventeen significant digits bring a double back unchanged on the Python side.
    line.precision(17);
    // Rate, raw zero, minimum, maximum, range, record length and the three references, followed by
    // the six levels: fifteen numbers, which the oracle picks by position.
    line << rate << ' ' << scope->getDataRawValueZero(0) << ' ' << scope->getDataRawValueMin(0)
         << ' ' << scope->getDataRawValueMax(0) << ' ' << range << ' '
         << choice.linkTestRecordLength << " 1 2 3";
    for (double v : row.volts)
      line << ' ' << v;
    input += line.str() + "\n";
  }
  // The verdicts were already compared with the table; this second comparison draws them from the
  // samples, so an error in the table shows as well.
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
  // When the range's end is not reachable, the full range lies one code above the highest raw
  // value. With zero at 2048 and a top of 4095 the span is then 2048, and half the range gives
  // code 3072.
  const double span = top - zero + (scope.isRangeMaxReachable(channel) ? 0 : 1);
  const double range = scope.getCapabilities().channels.at(channel).ranges.at(0).at(4);
  return std::lround(zero + volts * span / range);
}

// Each channel at its level with a ripple of four codes; selector 2 is
// channel 1's lane when both channels measure.
Instruments::KxcMeasurementModel::Samples linkTestLevels(HardwareOscilloscopeKXC* scope,
                                                          std::array<double, 2> volts) {
  // The levels are copied into the function, as the model keeps it beyond this call; the scope is
  // only pointed to.
  return [scope, volts](uint8_t selector, uint32_t, uint32_t index) {
    const uint16_t channel = selector == 2 ? 1 : 0;
    // This ripple does not average to zero: it lifts the mean by 1.5 codes over whole groups of
    // four. The oracle adds the same index % 4, so the two stay comparable.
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
    // Kind 1 expects the fourth float itself. Kind 2 expects the divided source: 3 V / (10000 +
    // 5000) * 5000 = 1 V.
    std::vector<float> source;        // the four floats of EOHM or EOH2
    std::array<double, 2> sourceOn;   // volts per channel, first measurement
    std::array<double, 2> sourceOff;  // second measurement
  };
  // A channel passes when it is within 0.1 V of the expected level with the source on and within
  // 0.1 V of zero with it off. In the first row channel 1 reads 2.05 V against 2 V, which is fine,
  // but stays at 0.5 V afterwards and fails.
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
    // For kind 2 the same chunk is both dropped and set, and the new value has to win; the kind
    // asserted next shows that it did.
    KxcMeasurementRig rig(changedKxcDeviceData(
      R"({"drop": ["ECHN0/EOH2", "ECHN1/EOH2"], "set": {"ECHN0/)" + chunk + R"(": ")" + floats +
      R"(", "ECHN1/)" + chunk + R"(": ")" + floats + R"("}})"));
    ASSERT_EQ(rig.scope->getCalibration().resistanceKind, row.kind);
    rig.sendEvents(false, true);
    HardwareOscilloscopeKXC* scope = rig.scope.get();
    // One script per measurement, in order: the levels with the source on, then those with it off.
    // Swapped, the verdicts would change.
    rig.measurement.setScripts({RunScript{{RunSegment{}}, 0, linkTestLevels(scope, row.sourceOn)},
                                RunScript{{RunSegment{}}, 0, linkTestLevels(scope, row.sourceOff)}});
    auto device = AbstractDevice::create<Oscilloscope>(rig.hardware.oscilloscope, false);
    // Both channels are enabled, since the samples and the oracle's input line count on two lanes.
    for (uint16_t c = 0; c < 2; ++c) {
      device->getChannel(c)->setEnabled(true);
      device->getChannel(c)->setCoupling(0);
      EXPECT_TRUE(device->getChannel(c)->hasLinkTest());
    }
    const KxcAdcChoice choice =
      adcModeChoiceKXC(linkTestSettings(), 3, scope->getAdcMode(), row.kind);
    ASSERT_NO_THROW(device->startLinkTest());
    // startLinkTest returns before the verdicts are there, so the test polls, for at most 20
    // seconds, and reads nothing until the device reports completion.
    ASSERT_TRUE(eventually([&] { return device->isLinkTestCompleted(); }, std::chrono::seconds(20)))
      << "the LinkTest never completed";
    EXPECT_EQ(rig.measurement.blockStarts(), 2u);
    EXPECT_EQ(rig.events.count(Event::DataReady), 1u);
    const std::vector<uint8_t>* verdicts = device->getLinkTestData();
    ASSERT_NE(verdicts, nullptr);
    // Guards the two at() calls below, which would throw on a shorter list.
    ASSERT_GE(verdicts->size(), 2u);
    results.push_back({verdicts->at(0), verdicts->at(1)});
    // Kind, four source floats and record length, then six numbers per channel. The oracle finds
    // channel c from field 6 + 6 * c on, so a field added before that would shift both channels.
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

namespace {

// A raw code a fraction of the way from the raw zero to the raw maximum.
int64_t rawAtFraction(HardwareOscilloscopeKXC& scope, uint16_t channel, double fraction) {
  // Uses the plain distance from zero to top, without the extra code linkTestRaw may add, as the
  // resistance oracle scales in the same way. A fraction of 1.0 gives exactly the top code, and a
  // negative one lies below zero.
  const double zero = static_cast<double>(scope.getDataRawValueZero(channel));
  const double top = static_cast<double>(scope.getDataRawValueMax(channel));
  return std::lround(zero + fraction * (top - zero));
}

}  // namespace

// Resistance-coupled channels read as ohms for every calibration kind: the
// driver picks the voltage range and source resistor the range index maps
// to, the source's level (for kind 3 the one its converter was set to) and
// the voltage limit, as numpy does on its own from the device data.
TEST(KxcResistanceMeasurement, ChannelsReadOhmsForEveryCalibrationKind) {
  struct Row {
    std::string name;
    uint16_t kind;
    // Besides the range itself, this index picks the voltage range and, for kinds 2 and 3, the
    // series resistor: the oracle changes resistor at index 5 for kind 2 and at index 9 for kind
    // 3.
    uint64_t range;                   // resistance range index of both channels
    std::array<double, 2> fractions;  // of the raw scale above zero, per channel
  };
  // The fractions include the edges: 0.0 and -0.1 must read 0 ohms, and 1.0 is the highest code
  // the channel can give.
  const std::vector<Row> rows = {
    {"kind 1, low range", 1, 3, {0.3, 0.9}},
    {"kind 1, top range past the pole", 1, 8, {0.2, 1.0}},
    {"kind 1, at and below zero", 1, 5, {0.0, -0.1}},
    {"kind 2, first source resistor", 2, 2, {0.25, 0.75}},
    {"kind 2, second source resistor", 2, 7, {0.5, 1.0}},
    {"kind 2, beyond the source's reach", 2, 11, {0.3, 1.0}},
    {"kind 3, first source resistor", 3, 4, {0.4, 0.95}},
    {"kind 3, second source resistor", 3, 11, {0.1, 0.2}},
  };
  // Kind 1: EOHM floats; kind 2: EOH2 (series 0, series 1, parallel,
  // source); kind 3: the EOH3 of kindThreeDeviceData.
  const std::vector<float> eohm = {1000, 100, 10000, 2.0f};
  // On the first source resistor, 1 V reads 1 / ((3 - 1) / 1000 - 1 / 5000), about 556 ohms.
  // Voltages are cut at 2.7 V, where the denominator is already negative, so the oracle gives the
  // top of the range.
  const std::vector<float> eoh2 = {1000, 10000, 5000, 3.0f};
  const std::string oracle = R"(
import sys
import numpy as np
f32 = np.float32
KIND_VOLTS = {1: [0, 1, 2, 2, 2, 3, 3, 4, 4, 4],
              2: [1, 2, 3, 3, 3, 0, 1, 2, 3, 3, 3, 4, 4, 4],
              3: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 2]}
def ohms(v, vmax, rmax, numerator, denominator):
    if not v > 0:
        return 0.0
    v = min(v, vmax)
    n, d = numerator(v), denominator(v)
    # Past the circuit's pole the input is open.
    return rmax if not d > 0 else min(max(n / d, 0.0), rmax)
for line in sys.stdin:
    f = line.split()
    kind, r = int(f[0]), int(f[1])
    s = [float(f32(x)) for x in f[2:6]]
    volts = [float(x) for x in f[6:15]]
    resist = [float(x) for x in f[15:29]]
    zero, top = float(f[29]), float(f[30])
    raws = [float(x) for x in f[31:33]]
    vr = volts[KIND_VOLTS[kind][r]]
    rmax = resist[r]
    out = []
    for raw in raws:
        v = (raw - zero) * vr / (top - zero)
        if kind == 1:
            # R = (f3 f1 f2 - v f1 f2 - v f0 (f1 + f2)) / (v (f0 + f2) - f3 f2),
            # both terms negated so that the denominator is positive
            # before the pole.
            f0, f1, f2, f3 = s
            out.append(ohms(v, f3 - 0.1, rmax,
                            lambda v: v * f1 * f2 + v * f0 * (f1 + f2) - f3 * f1 * f2,
                            lambda v: f3 * f2 - v * (f0 + f2)))
            continue
        if kind == 2:
            rs, rp, vs, vmax = s[0] if r < 5 else s[1], s[2], s[3], s[3] - 0.3
        else:
            rp, rs0, rs1 = [float(f32(x)) for x in f[33:36]]
            lo, hi, full = int(f[36]), int(f[37]), float(f32(f[38]))
            rs = rs0 if r < 9 else rs1
            # The source converter's code for the range, and the level it gives.
            V = float(f32(vr))
            step = full / (hi - lo)
            target = ((V / rp) + V / resist[r]) * rs + V
            code = min(max(int(np.floor(target / step + 0.5)) + lo, lo), hi)
            vs, vmax = step * (code - lo), rmax
        out.append(ohms(v, vmax, rmax, lambda v: v,
                        lambda v: (vs - v) / rs - v / rp))
    print(*[repr(float(f32(x))) for x in out])
)";
  std::string input;
  std::vector<std::array<float, 2>> measured;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // For kind 3 these floats only fill their places in the input line; the oracle takes that
    // kind's values from the end of the line.
    const std::vector<float>& source = row.kind == 1 ? eohm : eoh2;
    std::vector<uint8_t> deviceData;
    // For kind 1 the denominator is 20000 - 11000 v, which reaches zero near 1.82 V, below the 1.9
    // V limit. Voltages from there on count as an open input.
    if (row.kind == 1)
      deviceData = changedKxcDeviceData(
        R"({"drop": ["ECHN0/EOH2", "ECHN1/EOH2"], "set": {"ECHN0/EOHM": ")" + floatsHex(eohm) +
        R"(", "ECHN1/EOHM": ")" + floatsHex(eohm) + R"("}})");
    else if (row.kind == 2)
      deviceData = changedKxcDeviceData(R"({"set": {"ECHN0/EOH2": ")" + floatsHex(eoh2) +
                                        R"(", "ECHN1/EOH2": ")" + floatsHex(eoh2) + R"("}})");
    else
      deviceData = kindThreeDeviceData();
    KxcMeasurementRig rig(deviceData);
    ASSERT_EQ(rig.scope->getCalibration().resistanceKind, row.kind);
    rig.sendEvents(false, true);
    HardwareOscilloscopeKXC* scope = rig.scope.get();
    rig.measurement.setScripts(
      {RunScript{{RunSegment{}}, 0, [scope, fractions = row.fractions](uint8_t selector, uint32_t,
                                                                     uint32_t) {
         // The code is constant over the record, so each sample of a channel must give the same
         // resistance.
         const uint16_t channel = selector == 2 ? 1 : 0;
         return static_cast<uint16_t>(rawAtFraction(*scope, channel, fractions[channel])
                                      << kTwelveBitShift);
       }}});
    // Untriggered: the record is read with the data-ready event.
    OscilloscopeSettings s = kxcMeasurementSettings(1e7, true, 12, 1000, 1, 0);
    for (auto& channel : s.channels) {
      // Selects the resistance ranges, so that the index set next counts in ohms and not in volts.
      channel.coupling = kUnipolarCoupling;
      channel.rangeIndex = row.range;
    }
    ASSERT_NO_FATAL_FAILURE(rig.measure(s));
    constexpr uint32_t kLength = 1000;
    // The oracle's resistances are never below zero, so a buffer still holding -1 cannot pass for
    // a result.
    std::array<std::vector<float>, 2> ohms{std::vector<float>(kLength, -1.0f),
                                          std::vector<float>(kLength, -1.0f)};
    void* buffers[2] = {ohms[0].data(), ohms[1].data()};
    ASSERT_EQ(rig.scope->getData(buffers, 2, 0, kLength), kLength);
    // Once the samples are known to be equal, the first one can stand for the whole record in the
    // comparison with the oracle.
    for (size_t c = 0; c < 2; ++c)
      for (uint32_t i = 1; i < kLength; ++i)
        ASSERT_EQ(ohms[c][i], ohms[c][0]) << "channel " << c << " sample " << i;
    measured.push_back({ohms[0][0], ohms[1][0]});
    // Channel 0's ranges and raw limits go out for both channels, which fits because both are
    // given the same calibration chunks.
    const ChannelCapabilities& channel = scope->getCapabilities().channels.at(0);
    std::ostringstream line;
    line.precision(17);
    line << row.kind << ' ' << row.range;
    for (float f : source)
      line << ' ' << f;
    // The oracle reads exactly nine voltage ranges here; with another number the fields after them
    // would be misread.
    for (double v : channel.ranges.at(0))
      line << ' ' << v;
    for (double r : channel.ranges.at(kUnipolarCoupling))
      line << ' ' << r;
    // Kind 1 offers ten resistance ranges; the oracle reads fourteen.
    for (size_t k = channel.ranges.at(kUnipolarCoupling).size(); k < 14; ++k)
      line << " 0";
    line << ' ' << scope->getDataRawValueZero(0) << ' ' << scope->getDataRawValueMax(0);
    for (uint16_t c = 0; c < 2; ++c)
      line << ' ' << rawAtFraction(*scope, c, row.fractions[c]);
    // Kind 3's EOH3: parallel, series 0, series 1, converter limits and
    // full scale.
    line << " 10000 1000 100000 0 4095 2.5";
    // The kind 3 numbers end the line for each kind, which keeps the field positions equal. From
    // them the oracle rounds the source level to a converter code in steps of 2.5 / 4095 V, so the
    // ohms follow the level really set and not the ideal one.
    input += line.str() + "\n";
  }
  std::istringstream expected(runPython(oracle, input));
  for (size_t i = 0; i < measured.size(); ++i) {
    for (size_t c = 0; c < 2; ++c) {
      // The tolerance is relative above 1 ohm, about 0.0056 for 556 ohms, and a fixed 1e-5 below
      // that, since a purely relative one would shrink to nothing at 0 ohms.
      double want = 0;
      ASSERT_TRUE(expected >> want);
      // Single precision, and the source level of kind 3 computed apart.
      EXPECT_NEAR(measured[i][c], want, 1e-5 * std::max(1.0, std::fabs(want)))
        << rows[i].name << ", channel " << c;
    }
  }
}
