// Auto ranging after block reads: the raw thresholds of every integer type
// against Python's double arithmetic with halves rounded away from zero,
// and the range steps an Oscilloscope takes over the samples it read.

#include "devices/auto_range_step.h"
#include "devices/oscilloscope.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "hw/hex_float.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Each line: bits, signedness, min, max and the fractions as hex floats;
// prints min + round(float(max - min) * fraction), halves away from zero,
// kept within the type.
const char* const kRoundingOracle = R"(
import math
import sys
def away(x):
    t = math.trunc(x)
    if abs(x - t) >= 0.5:
        t += 1 if x > 0 else -1
    return t
for line in sys.stdin:
    bits, signed, lo, hi, *fractions = line.split()
    bits, lo, hi = int(bits), int(lo), int(hi)
    if signed == 's':
        low, high = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    else:
        low, high = 0, (1 << bits) - 1
    span = float(hi - lo)
    out = [min(high, max(low, lo + away(span * float.fromhex(f)))) for f in fractions]
    print(' '.join(str(v) for v in out))
)";

std::string text(__int128 value) {
  __int128 magnitude = value < 0 ? -value : value;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0)
    digits.insert(digits.begin(), '-');
  return digits;
}

struct IntegerType {
  DataRawType type;
  int bits;
  bool isSigned;
};

TEST(AutoRangeThresholds, EveryIntegerTypeMatchesPython) {
  const IntegerType types[] = {
      {DataRawType::Int8, 8, true},    {DataRawType::Int16, 16, true},
      {DataRawType::Int32, 32, true},  {DataRawType::Int64, 64, true},
      {DataRawType::UInt8, 8, false},  {DataRawType::UInt16, 16, false},
      {DataRawType::UInt32, 32, false}, {DataRawType::UInt64, 64, false}};
  std::mt19937_64 random(7);
  std::vector<double> fractions{0.95, 0.050000000000000044, 0.7, 1 - 0.7, 0.45, 0.0, 0.5, 1.0};
  std::uniform_real_distribution<double> anyFraction(0, 1);
  for (int i = 0; i < 24; ++i)
    fractions.push_back(anyFraction(random));

  std::string input;
  std::vector<std::string> expected;
  for (const IntegerType& t : types) {
    // The type's limits, then random pairs inside them; unsigned codes
    // travel as the 64-bit signed values a driver reports.
    const __int128 low = t.isSigned ? -(__int128{1} << (t.bits - 1)) : 0;
    const __int128 high = t.isSigned ? (__int128{1} << (t.bits - 1)) - 1
                                     : (__int128{1} << t.bits) - 1;
    std::vector<std::pair<__int128, __int128>> limits{{low, high}, {low, low + 200}};
    for (int i = 0; i < 6; ++i) {
      const auto a = static_cast<__int128>(random() % static_cast<uint64_t>(high - low)) + low;
      const auto b = static_cast<__int128>(random() % static_cast<uint64_t>(high - low)) + low;
      limits.emplace_back(std::min(a, b), std::max(a, b));
    }
    for (const auto& [min, max] : limits) {
      std::string line = std::to_string(t.bits) + (t.isSigned ? " s " : " u ") + text(min) +
                         " " + text(max);
      std::string results;
      for (double fraction : fractions) {
        line += ' ';
        line += hexFloat(fraction);
        const __int128 threshold = autoRangeRawThreshold(
            t.type, static_cast<int64_t>(min), static_cast<int64_t>(max), fraction);
        if (!results.empty())
          results += ' ';
        results += text(threshold);
      }
      input += line + "\n";
      expected.push_back(results);
    }
  }
  std::istringstream output(runPython(kRoundingOracle, input));
  std::string line;
  for (const std::string& results : expected) {
    ASSERT_TRUE(std::getline(output, line));
    EXPECT_EQ(results, line);
  }
}

TEST(AutoRangeThresholds, EightBitExample) {
  EXPECT_EQ(autoRangeRawThreshold(DataRawType::UInt8, 0, 255, 0.95), 242);
  EXPECT_EQ(autoRangeRawThreshold(DataRawType::UInt8, 0, 255, 0.050000000000000044), 13);
  EXPECT_EQ(autoRangeRawThreshold(DataRawType::UInt8, 0, 255, 0.4 * 0.5 + 0.5), 179);
  EXPECT_EQ(autoRangeRawThreshold(DataRawType::UInt8, 0, 255, 1 - (0.4 * 0.5 + 0.5)), 77);
}

// A scope of one 8-bit unsigned channel with ranges 1, 2 and 4 V on DC and
// unipolar couplings.
class AutoRanging : public ::testing::Test {
protected:
  void SetUp() override {
    OscilloscopeCapabilities capabilities = fakeCapabilities(1);
    capabilities.channels[0].couplings = 0b10001;
    capabilities.channels[0].ranges[0] = {1, 2, 4};
    capabilities.channels[0].ranges[4] = {1, 2, 4};
    scope = std::make_shared<FakeHardwareOscilloscope>(capabilities);
    device = AbstractDevice::create<Oscilloscope>(scope, false);
    channel = device->getChannel(0);
  }

  // Measures the samples and reads them; returns the range afterwards.
  double measure(const std::vector<uint8_t>& samples) {
    scope->setChannelData(0, fakeChannelData(DataRawType::UInt8, samples, 0, 128, 255));
    device->start();
    scope->postDataReady();
    scope->waitForEvents();
    std::vector<uint8_t> buffer(samples.size());
    void* buffers[] = {buffer.data()};
    EXPECT_EQ(device->getDataRaw(buffers, 1, 0, samples.size()), samples.size());
    return channel->getRange();
  }

  std::shared_ptr<FakeHardwareOscilloscope> scope;
  std::shared_ptr<Oscilloscope> device;
  OscilloscopeChannel* channel = nullptr;
};

TEST_F(AutoRanging, BipolarDecisions) {
  const struct {
    uint64_t index;
    std::vector<uint8_t> samples;
    double range;
  } cases[] = {
      // The middle range moves either way.
      {1, {100, 242}, 4},
      {1, {13, 100}, 4},
      {1, {77, 179, 128}, 1},
      {1, {76, 128}, 2},
      {1, {14, 241}, 2},
      // The largest moves only down, and only strictly inside.
      {2, {255, 0}, 4},
      {2, {78, 178}, 2},
      {2, {77, 128}, 4},
      // The smallest only up.
      {0, {128}, 1},
      {0, {243}, 2},
      {0, {12}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index * 1000 + c.samples.front());
    channel->setRangeIndex(c.index);
    EXPECT_EQ(measure(c.samples), c.range);
  }
}

TEST_F(AutoRanging, UnipolarChannelsNeverMoveUpOnLowSamples) {
  channel->setCoupling(4);
  const struct {
    uint64_t index;
    std::vector<uint8_t> samples;
    double range;
  } cases[] = {
      {1, {0, 0}, 1},    // everything at most 115 (0.9 x 0.5 of the span)
      {1, {116}, 2},
      {1, {242}, 4},
      {2, {114}, 2},     // the largest: below the down threshold 115
      {2, {115}, 4},
      {0, {0}, 1},
      {0, {242}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index * 1000 + c.samples.front());
    channel->setRangeIndex(c.index);
    EXPECT_EQ(measure(c.samples), c.range);
  }
}

TEST_F(AutoRanging, NeverBelowTheRangeTheTriggerNeeds) {
  channel->setTriggerLevelMode(TriggerLevelMode::Absolute);
  channel->setRangeIndex(1);
  channel->setTriggerHysteresis(0, 0);
  channel->setTriggerLevel(0, 1.5);  // needs about 1.58 V
  ASSERT_EQ(channel->getRange(), 2.0);
  EXPECT_EQ(measure({128, 130}), 2.0);
  EXPECT_EQ(measure({255}), 4.0);
}

TEST_F(AutoRanging, OnlyBlockReadsOfChannelsThatAskedChangeRanges) {
  channel->setRangeIndex(1);
  // Auto ranging switched off after the start leaves the channel alone.
  scope->setChannelData(0, fakeChannelData(DataRawType::UInt8, std::vector<uint8_t>{255}, 0, 128,
                                           255));
  device->start();
  scope->postDataReady();
  scope->waitForEvents();
  channel->setAutoRanging(false);
  uint8_t sample = 0;
  void* buffers[] = {&sample};
  EXPECT_EQ(device->getDataRaw(buffers, 1, 0, 1), 1u);
  EXPECT_EQ(channel->getRange(), 2.0);
  channel->setAutoRanging(true);

  // So does disabling the channel after the start.
  device->start();
  scope->postDataReady();
  scope->waitForEvents();
  channel->setEnabled(false);
  EXPECT_EQ(device->getDataRaw(buffers, 1, 0, 1), 1u);
  EXPECT_EQ(channel->getRange(), 2.0);
  channel->setEnabled(true);

  // A read the driver answers with no samples changes nothing.
  scope->setDataLimit(0);
  device->start();
  scope->postDataReady();
  scope->waitForEvents();
  EXPECT_EQ(device->getDataRaw(buffers, 1, 0, 1), 0u);
  EXPECT_EQ(channel->getRange(), 2.0);
  scope->setDataLimit(UINT32_MAX);

  // Stream reads never change ranges.
  device->setMeasureMode(0);
  scope->setChannelData(0, fakeChannelData(DataRawType::UInt8, std::vector<uint8_t>{255}, 0, 128,
                                           255));
  device->start();
  scope->postDataReady();
  scope->waitForEvents();
  EXPECT_EQ(device->getDataRaw(buffers, 1, 0, 1), 1u);
  EXPECT_EQ(channel->getRange(), 2.0);
}

TEST_F(AutoRanging, SixtyFourBitChannelsUseTheirWholeSpan) {
  const struct {
    DataRawType type;
    int64_t min, zero, max;
    std::vector<uint64_t> samples;
    double range;
  } cases[] = {
      {DataRawType::UInt64, 0, std::numeric_limits<int64_t>::min(), -1, {~uint64_t{0}}, 4},
      {DataRawType::UInt64, 0, std::numeric_limits<int64_t>::min(), -1, {uint64_t{1} << 63}, 1},
      {DataRawType::Int64, std::numeric_limits<int64_t>::min(), 0,
       std::numeric_limits<int64_t>::max(), {uint64_t{1} << 63}, 4},
      {DataRawType::Int64, std::numeric_limits<int64_t>::min(), 0,
       std::numeric_limits<int64_t>::max(), {0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type) * 10 + static_cast<int>(c.range));
    channel->setRangeIndex(1);
    scope->setChannelData(0, fakeChannelData(c.type, c.samples, c.min, c.zero, c.max));
    device->start();
    scope->postDataReady();
    scope->waitForEvents();
    uint64_t sample = 0;
    void* buffers[] = {&sample};
    EXPECT_EQ(device->getDataRaw(buffers, 1, 0, 1), 1u);
    EXPECT_EQ(channel->getRange(), c.range);
  }
}

// One sample type's limits: raw codes for the integer types, the channel's
// own -range..+range for the float types.
template <typename T>
struct AutoRangeLimits {
  int64_t rawMin, rawZero, rawMax;
};

// What a step over samples of one type should do, each case built from
// thresholds the test computes by the rule itself: integer types take
// min + lround(span x fraction) of the raw codes, float32 the double
// threshold rounded to float, float64 the double one.
struct AutoRangeTypedCase {
  std::string name;
  FakeChannelData data;
  uint64_t index;
  double range;
};

template <typename T>
T autoRangeThresholdOf(const AutoRangeLimits<T>& limits, double valueMin, double valueMax, double fraction) {
  if constexpr (std::is_floating_point_v<T>)
    return static_cast<T>(valueMin + (valueMax - valueMin) * fraction);
  else
    return static_cast<T>(limits.rawMin + std::lround(static_cast<double>(limits.rawMax -
                                                                          limits.rawMin) *
                                                      fraction));
}

template <typename T>
T nextAbove(T value) {
  if constexpr (std::is_floating_point_v<T>)
    return std::nextafter(value, std::numeric_limits<T>::infinity());
  else
    return static_cast<T>(value + 1);
}

template <typename T>
T nextBelow(T value) {
  if constexpr (std::is_floating_point_v<T>)
    return std::nextafter(value, -std::numeric_limits<T>::infinity());
  else
    return static_cast<T>(value - 1);
}

// Ranges 1, 2 and 4 V, bipolar: from 2 V the next smaller range is half,
// so down = 0.4 x 0.5 + 0.5 and downLow = 1 - down; 4 V has the same
// ratio. The float types see -range..+range of the range the read used.
template <typename T>
void addAutoRangeTypedCases(std::vector<AutoRangeTypedCase>& cases, const std::string& name, DataRawType type,
                   const AutoRangeLimits<T>& limits) {
  const double up = 0.95;
  const double upLow = 0.050000000000000044;
  const double down = 0.4 * 0.5 + 0.5;
  const double downLow = 1 - down;
  const struct {
    uint64_t index;
    double range;
  } from[] = {{0, 1}, {1, 2}, {2, 4}};
  for (const auto& [index, range] : from) {
    const T hiUp = autoRangeThresholdOf(limits, -range, range, up);
    const T loUp = autoRangeThresholdOf(limits, -range, range, upLow);
    const T hiDown = autoRangeThresholdOf(limits, -range, range, down);
    const T loDown = autoRangeThresholdOf(limits, -range, range, downLow);
    const T middle = autoRangeThresholdOf(limits, -range, range, 0.5);
    const double larger = index < 2 ? from[index + 1].range : range;
    const double smaller = index > 0 ? from[index - 1].range : range;
    const struct {
      const char* what;
      std::vector<T> samples;
      double expected;
    } signals[] = {
        {"reaches the top edge", {middle, hiUp}, larger},
        {"reaches the bottom edge", {loUp, middle}, larger},
        {"stays just inside both edges", {nextBelow(hiUp), nextAbove(loUp)}, range},
        {"fills the smaller band", {loDown, hiDown, middle}, index == 2 ? range : smaller},
        {"fits strictly inside the smaller band", {nextAbove(loDown), nextBelow(hiDown)}, smaller},
        {"leaves the smaller band above", {middle, nextAbove(hiDown)}, range},
        {"leaves the smaller band below", {nextBelow(loDown), middle}, range},
    };
    for (const auto& signal : signals) {
      const std::string what = name + " from " + std::to_string(range) + " V " + signal.what;
      cases.push_back({what,
                       fakeChannelData(type, signal.samples, limits.rawMin, limits.rawZero,
                                       limits.rawMax),
                       index, signal.expected});
      // The same samples amid a long record of mid-level ones, which
      // decide nothing: the deciding sample is one of hundreds, away from
      // the record's ends.
      std::vector<T> record(1000, middle);
      std::copy(signal.samples.begin(), signal.samples.end(), record.begin() + 300);
      cases.push_back({what + " within 1000 samples",
                       fakeChannelData(type, record, limits.rawMin, limits.rawZero, limits.rawMax),
                       index, signal.expected});
    }
  }
}

TEST_F(AutoRanging, EverySampleTypeStepsByTheSameRule) {
  std::vector<AutoRangeTypedCase> cases;
  addAutoRangeTypedCases<int8_t>(cases, "int8", DataRawType::Int8, {-128, 0, 127});
  addAutoRangeTypedCases<int16_t>(cases, "int16", DataRawType::Int16, {-32768, 0, 32767});
  addAutoRangeTypedCases<int32_t>(cases, "int32", DataRawType::Int32,
                         {INT32_MIN, 0, INT32_MAX});
  addAutoRangeTypedCases<int64_t>(cases, "int64", DataRawType::Int64,
                         {-(int64_t{1} << 40), 0, int64_t{1} << 40});
  addAutoRangeTypedCases<uint8_t>(cases, "uint8", DataRawType::UInt8, {0, 128, 255});
  addAutoRangeTypedCases<uint16_t>(cases, "uint16", DataRawType::UInt16, {0, 32768, 65535});
  addAutoRangeTypedCases<uint32_t>(cases, "uint32", DataRawType::UInt32,
                          {0, int64_t{1} << 31, UINT32_MAX});
  addAutoRangeTypedCases<uint64_t>(cases, "uint64", DataRawType::UInt64,
                          {0, int64_t{1} << 40, int64_t{1} << 41});
  addAutoRangeTypedCases<float>(cases, "float32", DataRawType::Float32, {0, 0, 0});
  addAutoRangeTypedCases<double>(cases, "float64", DataRawType::Float64, {0, 0, 0});
  for (const AutoRangeTypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    channel->setRangeIndex(c.index);
    scope->setChannelData(0, c.data);
    device->start();
    scope->postDataReady();
    scope->waitForEvents();
    const uint64_t count = c.data.sampleCount();
    std::vector<uint8_t> buffer(c.data.raw.size());
    void* buffers[] = {buffer.data()};
    ASSERT_EQ(device->getDataRaw(buffers, 1, 0, count), count);
    EXPECT_EQ(0, std::memcmp(buffer.data(), c.data.raw.data(), buffer.size()));
    EXPECT_EQ(channel->getRange(), c.range);
  }
}

}  // namespace
