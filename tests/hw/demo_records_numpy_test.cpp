// Demo records judged by numpy: the spectrum of each default signal, where a
// triggered record crosses its level, a square's duty and the mean of AC
// coupling, and a pattern at a low rate.
#include "hw/fakes/demo_test_model.h"
#include "library/support_library_guard.h"
#include "support/bytes.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Reads one line per channel: a name of the check, its numbers, then the
// samples in hex (little-endian float32, or uint16 for "peak" and "ac").
const char* const kOracle = R"(
import sys
import numpy as np
for line in sys.stdin:
    words = line.split()
    kind, samples = words[0], bytes.fromhex(words[-1])
    numbers = [float(w) for w in words[1:-1]]
    if kind == "peak":
        rate, = numbers
        x = np.frombuffer(samples, dtype="<u2").astype(np.float64)
        spectrum = np.abs(np.fft.rfft(x - x.mean()))
        print(np.argmax(spectrum) * rate / len(x))
    elif kind == "crossing":
        level, = numbers
        x = np.frombuffer(samples, dtype="<f4")
        up = np.nonzero((x[:-1] < level) & (x[1:] >= level))[0]
        print(up[0] + 1 if len(up) else -1)
    elif kind == "duty":
        level, = numbers
        x = np.frombuffer(samples, dtype="<f4")
        print(np.mean(x > level))
    elif kind == "ac":
        zero, volts_per_code = numbers
        x = np.frombuffer(samples, dtype="<u2").astype(np.float64)
        print(np.mean((x - zero) * volts_per_code))
    elif kind == "finite":
        low, high = numbers
        x = np.frombuffer(samples, dtype="<f4")
        print(int(np.all(np.isfinite(x)) and x.min() >= low and x.max() <= high))
)";

// The suite shares one SupportLibraryGuard, made before the first test and deleted after the last,
// so it outlives the scope each test holds as a local. A test measures through record(), turns the
// samples into text with line() and gets numpy's numbers back from answers().
class DemoRecords : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_libraries = new SupportLibraryGuard; }
  static void TearDownTestSuite() { delete s_libraries; }

  // Measures one block record and returns each channel's raw bytes.
  static std::vector<std::vector<uint8_t>> record(HardwareOscilloscopeDemo& scope,
                                                  const OscilloscopeSettings& settings,
                                                  size_t events) {
    // The log is attached before start(), so an event raised early in the run is not missed. The
    // checks are EXPECT because ASSERT needs a function returning void; after a timeout the code
    // still goes on to read the data.
    EventLog log(scope);
    EXPECT_TRUE(scope.start(settings, false));
    EXPECT_TRUE(log.waitForCount(events, kEventWaitLimit));
    const uint16_t channels = scope.getChannelCount();
    std::vector<std::vector<uint8_t>> data(channels);
    std::vector<void*> buffers(channels);
    for (uint16_t channel = 0; channel < channels; ++channel) {
      // The buffer is sized in bytes from the channel's own raw type, so the same helper serves
      // integer and float records. The vectors are not resized again, so the pointers stay valid
      // until getData() has used them.
      const uint32_t size = getDataRawTypeSize(scope.getDataRawType(channel));
      data[channel].resize(settings.recordLength * size);
      buffers[channel] = data[channel].data();
    }
    scope.getData(buffers.data(), channels, 0, static_cast<uint32_t>(settings.recordLength));
    return data;
  }

  // The samples must come last: the script takes the final word as hex and whatever lies between
  // it and the kind as numbers. Seventeen digits let a double survive the trip through text
  // unchanged.
  static std::string line(const std::string& kind, const std::vector<double>& numbers,
                          const std::vector<uint8_t>& samples) {
    std::ostringstream out;
    out.precision(17);
    out << kind;
    for (const double number : numbers)
      out << ' ' << number;
    out << ' ' << hex(samples.data(), samples.size()) << '\n';
    return out.str();
  }

  // Reading stops at the first text that is not a number, so a script that fails gives too few
  // values. Callers must check the size before they index the result.
  static std::vector<double> answers(const std::string& input) {
    std::istringstream in(runPython(kOracle, input));
    std::vector<double> values;
    for (double value; in >> value;)
      values.push_back(value);
    return values;
  }

  // Float samples from 0 to 4 on every channel.
  static void onResistance(OscilloscopeSettings& settings) {
    for (ChannelSettings& channel : settings.channels) {
      channel.coupling = kResistance;
      channel.rangeIndex = kRange4;
    }
  }

private:
  static inline SupportLibraryGuard* s_libraries = nullptr;
};

// Twenty samples per period of 40 kHz. On DC and the 8 V range no default
// signal is clipped.
constexpr double kRate = 0.8e6;

TEST_F(DemoRecords, EveryDefaultSignalPeaksAtTwoFifthsOfAThousandthOfTheTopRate) {
  auto scope = makeDemoTestScope(6);
  // At 0.8 MHz, 100'000 samples last 0.125 s, so a spectrum bin is 8 Hz wide and 40 kHz lies
  // exactly on bin 5000. The oracle subtracts the mean first, or an offset could win as bin 0.
  const OscilloscopeSettings settings = demoTestSettings(6, MeasureMode::Block, 100'000, kRate, 16);
  const auto data = record(*scope, settings, 1);
  std::string input;
  for (const auto& samples : data)
    input += line("peak", {kRate}, samples);
  const std::vector<double> peaks = answers(input);
  ASSERT_EQ(peaks.size(), 6u);
  for (size_t channel = 0; channel < 6; ++channel)
    EXPECT_NEAR(peaks[channel], 2 * 100e6 / 5000, kRate / 100'000) << channel;  // one bin
}

TEST_F(DemoRecords, ARisingEdgeAtHalfScaleIsFirstCrossedAtThePreSampleIndex) {
  auto scope = makeDemoTestScope(1);
  // A period of 1000 samples: the half period before the trigger lies below.
  scope->getGenerator(0).setFrequency(10);
  // Noise near the level could move the first crossing.
  scope->getGenerator(0).setNoiseEnabled(false);
  OscilloscopeSettings settings = demoTestSettings(1, MeasureMode::Block, 1000, 1e4);
  onResistance(settings);
  // Half of the 1000 samples precede the trigger, hence the expected index of 500.
  settings.preSampleRatio = 0.5;
  settings.presamplesValid = true;
  settings.triggerTimeout = -1;
  ChannelSettings& channel = settings.channels[0];
  channel.triggerEnabled = true;
  channel.triggerKind = 0;
  channel.triggerLevels = {0.5, 0.45};
  const auto data = record(*scope, settings, 2);
  ASSERT_TRUE(scope->isChannelTriggered(0));
  // The level 0.5 is a fraction of the range from 0 to 4, so the oracle looks for 2.0. It prints
  // the index of the first sample at or above the level, or -1 if there is none, which fails the
  // comparison below.
  const std::vector<double> index = answers(line("crossing", {0.5 * 4}, data[0]));
  ASSERT_EQ(index.size(), 1u);
  EXPECT_NEAR(index[0], 500, 1);
}

TEST_F(DemoRecords, TheFourthSquareHasItsDutyAndACouplingRemovesTheMean) {
  auto scope = makeDemoTestScope(4);
  OscilloscopeSettings settings = demoTestSettings(4, MeasureMode::Block, 100'000, kRate);
  onResistance(settings);
  const auto floats = record(*scope, settings, 1);
  // Between 0 and 4.
  const std::vector<double> duty = answers(line("duty", {2.0}, floats[3]));
  ASSERT_EQ(duty.size(), 1u);
  EXPECT_NEAR(duty[0], 0.2, 0.01);

  // The record holds 5000 whole periods of 40 kHz, so no partial period shifts the mean.
  OscilloscopeSettings ac = demoTestSettings(4, MeasureMode::Block, 100'000, kRate, 12);
  for (ChannelSettings& channel : ac.channels)
    channel.coupling = kAc;
  const auto raw = record(*scope, ac, 1);
  // The 16 V span over 4096 codes gives 3.90625 mV per code, so the tolerance of 0.05 V is about
  // 13 codes.
  const double voltsPerCode = 2 * 8.0 / 4096;
  std::string input;
  for (const auto& samples : raw)
    input += line("ac", {2048, voltsPerCode}, samples);
  const std::vector<double> means = answers(input);
  ASSERT_EQ(means.size(), 4u);
  for (size_t channel = 0; channel < 4; ++channel)
    EXPECT_NEAR(means[channel], 0, 0.05) << channel;
}

TEST_F(DemoRecords, TheStepPatternAtOneKilosamplePerSecondReturnsARecord) {
  auto scope = makeDemoTestScope(1);
  scope->getGenerator(0).setSignalType(5);
  OscilloscopeSettings settings = demoTestSettings(1, MeasureMode::Block, 1000, 1e3);
  onResistance(settings);
  // All of it pre-samples: nothing to wait for after the trigger.
  settings.preSampleRatio = 1;
  settings.presamplesValid = true;
  const auto data = record(*scope, settings, 1);
  // The script prints 1 only if every sample is finite and lies within 0 to 4; one bad sample
  // turns the answer into 0.
  const std::vector<double> finite = answers(line("finite", {0, 4}, data[0]));
  ASSERT_EQ(finite.size(), 1u);
  EXPECT_EQ(finite[0], 1);
}

}  // namespace
