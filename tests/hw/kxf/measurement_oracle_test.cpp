// KXF measurement results against Python oracles written from the rules
// alone: the trigger position's correction over ADC modes, channel counts
// and trigger causes, and LinkTest verdicts from numpy means of the served
// record; which pre-samples count as measured.
#include "hw/kxf/kxf_measurement_fixture.h"

#include "support/python.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

using KxfMeasurementOracleTest = KxfMeasurementFixture;

TEST_F(KxfMeasurementOracleTest, TriggerPositionCorrectionFollowsTheRules) {
  struct Rate {
    uint8_t bits;
    double rate;
  };
  // Every ADC mode, at a rate with a short branch step and one with a long
  // one where the mode allows it.
  const Rate rates[] = {{8, 1e9},   {8, 6e8},   {8, 5e8},   {8, 2.5e8}, {8, 1e8},
                        {8, 1e6},   {12, 5e8},  {12, 2.5e8}, {12, 2e8}, {12, 1.5e8},
                        {12, 1e7},  {14, 1e6},  {14, 2e8}};
  struct Cause {
    uint8_t channelBits;
    uint8_t status;
    std::array<uint8_t, 2> inputBits;
  };
  const Cause causes[] = {
    {0x00, 0x02, {0x00, 0x00}},  // time-out
    {0x00, 0x08, {0xB6, 0x5C}},  // input 0, its bits past every mode's mask
    {0x00, 0x10, {0x00, 0xB4}},  // input 1
    {0x00, 0x18, {0x00, 0x00}},  // both inputs, no bits
    {0x64, 0x00, {0x00, 0x00}},  // channel bits in two groups
    {0x00, 0x00, {0x00, 0x00}},  // nothing reported
  };
  std::ostringstream input;
  std::vector<std::string> got;
  uint32_t position = 1000;
  size_t run = 0;
  for (const auto& r : rates)
    for (unsigned mask : {0x1u, 0x6u, 0xBu, 0xFu})
      for (const auto& cause : causes) {
        ++run;
        auto s = blockSettings(mask, r.bits, r.rate);
        // Input kinds 0 (the highest bit counts) and 1 (the lowest).
        const uint32_t kind0 = run % 2;
        const uint32_t kind1 = (run / 2) % 2;
        s.triggerInputs = {{true, kind0}, {true, kind1}};
        std::string on;
        for (unsigned ch = 0; ch < 4; ++ch)
          if ((mask >> ch) & 1)
            on += (on.empty() ? "" : ", ") + std::to_string(ch);
        position += 17;
        const bool started = scope().start(s, false);
        input << "{\"mode\": " << scope().getAdcMode() << ", \"rate\": " << r.rate
              << ", \"on\": [" << on << "], \"position\": " << position
              << ", \"t\": " << int{cause.channelBits} << ", \"status\": " << int{cause.status}
              << ", \"bits\": [" << int{cause.inputBits[0]} << ", " << int{cause.inputBits[1]}
              << "], \"kinds\": [" << kind0 << ", " << kind1 << "]}\n";
        if (!started) {
          got.push_back("error");
          continue;
        }
        Instruments::KxfModel::TriggerScript script;
        script.position = position;
        script.channelBits = cause.channelBits;
        script.causes = cause.status;
        script.inputBits = cause.inputBits;
        triggerAndComplete(script);
        if (HasFatalFailure())
          return;
        got.push_back(std::to_string(scope().getSamplePosition()));
      }
  const auto expected = kxfOracleLines(runPython(kxfOracleScript("kxf_correction_check.py"),
                                                 input.str()));
  const auto queries = kxfOracleLines(input.str());
  ASSERT_EQ(expected.size(), got.size());
  size_t errors = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], expected[i]) << queries[i];
    errors += got[i] == "error";
  }
  // Most layouts start; the table is not a table of refusals.
  EXPECT_LT(errors, got.size() / 4);
}

TEST_F(KxfMeasurementOracleTest, LinkTestVerdictsFollowNumpyWindowMeans) {
  // The differential member: channels 0 to 2 without EarthLock, channel 3
  // with it, which leaves it only the first step.
  TearDown();
  ASSERT_EQ(openWith("kxf_canonical", getUSBDeviceModelKXFD()), 0);
  ASSERT_TRUE(scope().getCapabilities().channels[0].isDifferential);
  auto s = blockSettings(0xF, 8, 1e8);
  s.linkTest = true;
  s.channels[0].triggerEnabled = false;
  s.channels[3].earthLockEnabled = true;
  ASSERT_TRUE(scope().start(s, false));
  const auto& data = scope().getDeviceData();
  const auto stepOf = [&](unsigned ch, size_t at) {
    float value;
    std::memcpy(&value, data.channels[ch].resistanceRecord.data() + at, sizeof value);
    return static_cast<double>(value);
  };
  // Window levels in the evaluation's units (160 over the raw span): the
  // first pair meets step A, the second meets step B, neither does, and
  // step B met with EarthLock on.
  struct Levels {
    double w1, w2, w3, w4;
  };
  std::array<Levels, 4> levels;
  for (unsigned ch = 0; ch < 4; ++ch) {
    const double a = stepOf(ch, 28);
    const double b = stepOf(ch, 64);
    levels[ch] = std::array<Levels, 4>{Levels{10 + a + 0.1, 10, 5, 0},
                                       Levels{12 + a, 10, 3 + b - 0.1, 3},
                                       Levels{10 + a + 0.6, 10, 1.6 + b, 1},
                                       Levels{12 + a, 10, 1 + b, 1}}[ch];
  }
  // Four channels: two samples a clock, no correction, no pre-samples; the
  // record starts at (register 9 - 14) x 2 in a memory of 2^28 / 8 words.
  constexpr uint32_t kRegister9 = 100000;
  constexpr uint32_t kBase = (kRegister9 - 14) * 2;
  constexpr uint32_t kPeriod = 0x10000000 / 8;
  constexpr uint32_t kLength = 75000;
  constexpr unsigned kShift = 2;  // 14-bit samples in 16-bit words
  std::array<std::vector<uint16_t>, 4> words;
  std::ostringstream input;
  input << std::setprecision(17);
  for (unsigned ch = 0; ch < 4; ++ch) {
    const int64_t zero = scope().getDataRawValueZero(ch);
    const int64_t low = scope().getDataRawValueMin(ch);
    const int64_t high = scope().getDataRawValueMax(ch);
    ASSERT_GT(high, low);
    const double rawPerUnit = static_cast<double>(high - low) / 160.0;
    const auto window = [&](uint32_t i) -> std::optional<double> {
      const Levels& l = levels[ch];
      for (auto [start, level] : {std::pair{18500u, l.w1}, {30500u, l.w2}, {50400u, l.w3},
                                  {62400u, l.w4}})
        if (i >= start && i < start + 1000)
          return level;
      return std::nullopt;
    };
    words[ch].resize(kLength);
    for (uint32_t i = 0; i < kLength; ++i) {
      int64_t raw;
      if (const auto level = window(i)) {
        // A dither whose mean over any 1,000 samples lands between codes.
        raw = zero + static_cast<int64_t>(std::floor(*level * rawPerUnit +
                                                     ((i * 7919u) % 1000 + 0.5) / 1000.0));
      } else {
        // Noise, with samples past the raw range that the data path clips.
        raw = i % 997 == 0 ? 0x3FFF : zero + static_cast<int64_t>(i % 11) - 5;
      }
      words[ch][i] = static_cast<uint16_t>(raw << kShift);
    }
    input << zero << " " << low << " " << high << " " << kShift << " "
          << scope().getCapabilities().channels[ch].isDifferential << " "
          << s.channels[ch].earthLockEnabled << " " << data.resistanceKind << " " << stepOf(ch, 28)
          << " " << stepOf(ch, 64) << "\n";
    for (uint32_t i = 0; i < kLength; ++i)
      input << words[ch][i] << (i + 1 < kLength ? " " : "\n");
  }
  model->setBlockWaveform([&words](unsigned channel, uint32_t position) -> uint16_t {
    const uint32_t i = (position + kPeriod - kBase) % kPeriod;
    return channel < 4 && i < kLength ? words[channel][i] : 0;
  });
  Instruments::KxfModel::TriggerScript script;
  script.position = kRegister9;
  model->setTriggerScript(script);
  model->completeMeasurement();
  ASSERT_TRUE(waitForEvent(Event::DataReady, 1));
  model->setBlockWaveform({});
  const auto verdicts =
    kxfOracleLines(runPython(kxfOracleScript("kxf_link_test_check.py"), input.str()));
  // The cases reach each outcome: step A, step B, neither, EarthLock.
  ASSERT_EQ(verdicts, (std::vector<std::string>{"1", "1", "2", "2"}));
  const auto* results = scope().getLinkTestData();
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->size(), 4u);
  for (unsigned ch = 0; ch < 4; ++ch)
    EXPECT_EQ(std::to_string((*results)[ch]), verdicts[ch]) << "channel " << ch;
}

// A LinkTest whose record could not be read reports no channel as
// passed: a check that did not run is no pass.
TEST_F(KxfMeasurementOracleTest, LinkTestWithoutItsRecordPassesNothing) {
  auto s = blockSettings(0x3, 8, 1e8);
  s.linkTest = true;
  s.channels[0].triggerEnabled = false;
  ASSERT_TRUE(scope().start(s, false));
  model->failNextBlockRead();
  model->completeMeasurement();
  ASSERT_TRUE(waitForEvent(Event::DataReady, 1));
  const auto* results = scope().getLinkTestData();
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(*results, (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Pre-samples count as measured only when they were asked for: by the
// ratio while the trigger is armed, by the valid-pre-samples target while
// it is not (a time-out of 0 arms nothing).
TEST_F(KxfMeasurementOracleTest, MeasuredPreSamplesOnlyWhenRequested) {
  struct Case {
    double ratio;
    double timeout;
    bool presamplesValid;
    uint64_t valid;
  } cases[] = {{0.0, 0.001, true, 0}, {0.2, 0.0, false, 0}, {0.2, 0.0, true, 200},
               {0.2, 0.001, false, 200}};
  for (const auto& c : cases) {
    auto s = blockSettings(1, 8, 1e8);
    s.preSampleRatio = c.ratio;
    s.triggerTimeout = c.timeout;
    s.presamplesValid = c.presamplesValid;
    ASSERT_TRUE(scope().start(s, false));
    Instruments::KxfModel::TriggerScript script;
    script.position = 1000;
    script.channelBits = 0x01;
    model->setTriggerScript(script);
    const size_t ready = seen(Event::DataReady);
    model->completeMeasurement();
    ASSERT_TRUE(waitForEvent(Event::DataReady, ready + 1));
    EXPECT_EQ(scope().getValidPreSampleCount(), c.valid)
      << c.ratio << " " << c.timeout << " " << c.presamplesValid;
  }
}

}  // namespace
