/*
 * Evaluates the link test after a block measurement and converts samples of unipolar channels to
 * ohms. eventDataReady calls continueLinkTest with driverMutex held: resistance kinds from 3 up
 * are judged from a single record, the others from two measurements, the second of which is
 * started here. Results are left in linkTestResults, where 0 means not evaluated. postProcessData
 * is a separate path that runs on sample buffers after the base class has processed them.
 */
#include "usb/kxc/hardware_oscilloscope_kxc.h"

#include "usb/checked_integer.h"
#include "usb/kxc/front_end_kxc.h"
#include "usb/kxc/ohm_source_kxc.h"
#include "usb/kxc/resistance_kxc.h"

#include <zorvan/m.h>

#include <cmath>
#include <cstring>
#include <exception>

namespace Zorvan {
namespace {

constexpr uint8_t kFrontEndReadBackAddressKXC[2] = {0x21, 0x22};
constexpr uint8_t kFrontEndReadBackRegisterKXC = 2;
constexpr uint8_t kLinkTestPassKXC = 1;
constexpr uint8_t kLinkTestFailKXC = 2;
constexpr double kLinkTestToleranceKXC = 0.1;
constexpr double kStepToleranceKXC = 0.25;
constexpr double kWindowSecondsKXC = 0.0005;
// Start times in seconds, used in pairs: windows 0 and 1 form the first step, 2 and 3 the second,
// 4 and 5 the third. At 1 MHz a window has 500 samples and the last one starts at 13750, so the
// record needs at least 14250 samples.
constexpr double kWindowStartsKXC[6] = {0.00175, 0.00375, 0.00675, 0.00875, 0.01175, 0.01375};
constexpr size_t kStepReferenceOffsetKXC = 20;

// The index counts floats, not bytes: index 3 needs 16 bytes of data. Shorter data give 0. The
// bytes are copied because the vector's contents are not typed as floats.
float resistanceFloatKXC(const std::vector<uint8_t>& data, size_t index) {
  float value = 0;
  if (data.size() >= 4 * (index + 1))
    std::memcpy(&value, data.data() + 4 * index, sizeof value);
  return value;
}

}  // namespace

// Returns true only when a second measurement has been started; the caller then must not report
// data yet. On false the test has ended and its state is cleared.
bool HardwareOscilloscopeKXC::continueLinkTest() {
  if (calibration.resistanceKind >= 3) {
    try {
      readFrontEndsBack();
      evaluateLinkTestKind3();
    } catch (const std::exception&) {
      // What was not evaluated is not reported as passed.
      for (uint8_t& result : linkTestResults)
        if (result != kLinkTestFailKXC)
          result = 0;
    }
    endLinkTest();
    return false;
  }
  // For kind 1 the expected value is float 3 itself. Otherwise it is the output of a divider: 3 V
  // over 1000 and 2000 ohms gives 3 / 3000 * 2000 = 2 V.
  std::vector<float> expected(2, 0.0f);
  for (size_t c = 0; c < 2; ++c) {
    const std::vector<uint8_t>& data = calibration.channels[c].resistanceSource;
    if (calibration.resistanceKind == 1)
      expected[c] = resistanceFloatKXC(data, 3);
    else
      expected[c] = resistanceFloatKXC(data, 3) /
                    (resistanceFloatKXC(data, 1) + resistanceFloatKXC(data, 2)) *
                    resistanceFloatKXC(data, 2);
  }
  bool evaluated = true;
  try {
    evaluateLinkTest(linkTestState, expected, linkTestResults, true, kLinkTestToleranceKXC);
  } catch (const std::exception&) {
    evaluated = false;
  }
  if (evaluated && linkTestState == 1) {
    // The state advances before the start so that the next data-ready event is evaluated as the
    // second phase. If the start fails, endLinkTest returns it to 0.
    linkTestState = 2;
    bool started = false;
    // The second phase runs under the hold this handler has. A refusal or
    // an error ends the sequence here: the caller still hears of the end.
    try {
      started = linkTestSettings != nullptr && startLocked(*linkTestSettings, false);
    } catch (const std::exception&) {
      started = false;
    }
    if (started)
      return true;
    evaluated = false;
  }
  // A failure that was found stays valid, but a pass from an incomplete test does not: results of
  // 1 and 2 become 0 and 2.
  if (!evaluated)
    for (uint8_t& result : linkTestResults)
      if (result != kLinkTestFailKXC)
        result = 0;
  endLinkTest();
  return false;
}

void HardwareOscilloscopeKXC::readFrontEndsBack() {
  for (size_t c = 0; c < 2 && c < channels.size(); ++c)
    frontEndCache[c].relay =
      controller->i2cReadRegisterU8(kFrontEndReadBackAddressKXC[c], kFrontEndReadBackRegisterKXC);
}

void HardwareOscilloscopeKXC::evaluateLinkTestKind3() {
  const size_t evaluated = std::min<size_t>(2, channels.size());
  // Clearing first means that each early return below leaves the channels as not evaluated.
  for (size_t c = 0; c < evaluated && c < linkTestResults.size(); ++c)
    linkTestResults[c] = 0;
  const uint64_t length = recordLength;
  if (length == 0 || length > UINT32_MAX)
    return;
  std::vector<std::vector<uint16_t>> samples(evaluated);
  void* pointers[2] = {nullptr, nullptr};
  for (size_t c = 0; c < evaluated; ++c) {
    if (!channels[c].enabled)
      continue;
    samples[c].resize(length);
    pointers[c] = samples[c].data();
  }
  if (getData(pointers, static_cast<uint16_t>(evaluated), 0, static_cast<uint32_t>(length)) <
      length)
    return;
  // A low sample rate can make the window 0 samples long. The inside flag then starts as false,
  // which also keeps the mean from dividing by zero.
  const auto window = checkedInteger<uint64_t>(sampleRate * kWindowSecondsKXC, 0, length, 0);
  const KxcRawRange raw = rawRange.load();
  const double rawSpan = static_cast<double>(raw.maximum) - static_cast<double>(raw.minimum);
  for (size_t c = 0; c < evaluated; ++c) {
    if (pointers[c] == nullptr)
      continue;
    // Volts per raw count: a range value of 10 and a raw span of 50000 give 0.00004, so a mean
    // 25000 counts above zero is 1 V.
    const double k = capabilities.channels.at(c).ranges.at(0).at(8) * 0.2 / rawSpan;
    double volts[6] = {};
    bool inside = window != 0;
    for (size_t w = 0; w < 6 && inside; ++w) {
      const auto first = checkedInteger<uint64_t>(sampleRate * kWindowStartsKXC[w], 0,
                                                  UINT64_MAX, 0);
      // The start is compared first so that length - first cannot wrap. With 14000 samples, a
      // start at 13750 leaves 250, too few for a window of 500.
      if (first > length || window > length - first) {
        inside = false;
        break;
      }
      uint64_t sum = 0;
      zorvan_m_sum_u16(samples[c].data() + first, window, &sum);
      const double mean = static_cast<double>(sum) / static_cast<double>(window);
      volts[w] = (mean - static_cast<double>(raw.zero)) * k;
    }
    // A window beyond the record was not measured: nothing to report.
    if (!inside)
      continue;
    const std::vector<uint8_t>& data = calibration.channels[c].resistanceSource;
    bool pass = false;
    for (size_t step = 0; step < 3 && !pass; ++step) {
      const float reference = resistanceFloatKXC(data, kStepReferenceOffsetKXC / 4 + step);
      // The difference of two windows cancels a constant offset. Levels of 2.1 V and 1.0 V give
      // 1.1 V, which passes against a reference of 1.3 V. One matching step is enough, and the
      // loop stops there.
      pass = std::fabs((volts[2 * step] - volts[2 * step + 1]) - reference) <= kStepToleranceKXC;
    }
    linkTestResults[c] = pass ? kLinkTestPassKXC : kLinkTestFailKXC;
  }
}

uint32_t HardwareOscilloscopeKXC::postProcessData(void* const* buffers, uint16_t channelCount,
                                                  uint32_t count) {
  const uint32_t n = AbstractHardwareOscilloscopeUSB::postProcessData(buffers, channelCount, count);
  const uint16_t kind = calibration.resistanceKind;
  if (kind == 0 || buffers == nullptr)
    return n;
  const uint32_t sampleSize = getDataRawTypeSize(rawType);
  for (size_t c = 0; c < 2 && c < channelCount && c < channels.size(); ++c) {
    if (buffers[c] == nullptr || channels[c].coupling != kUnipolarCoupling)
      continue;
    const uint64_t r = rangeIndex.at(c);
    const auto& ranges = capabilities.channels.at(c).ranges;
    // The route supplies two indices: one picks the voltage range from range set 0, the other the
    // series resistance. For kind 2 the latter indexes the floats of the calibration data, for
    // higher kinds the array in KxcOhmSource.
    const KxcResistanceRoute route = resistanceRouteKXC(kind, r);
    KxcOhmConversion conversion;
    conversion.kind = kind;
    const KxcRawRange raw = rawRange.load();
    conversion.rawZero = static_cast<double>(raw.zero);
    conversion.rawMaximum = static_cast<double>(raw.maximum);
    conversion.voltageRange = ranges.at(0).at(route.calibrationIndex);
    conversion.resistanceRange = ranges.at(kUnipolarCoupling).at(r);
    const std::vector<uint8_t>& data = calibration.channels[c].resistanceSource;
    if (kind == 1) {
      for (size_t i = 0; i < 4; ++i)
        conversion.source[i] = resistanceFloatKXC(data, i);
      conversion.maximumVoltage = conversion.source[3] - 0.1;
    } else if (kind == 2) {
      conversion.sourceVoltage = resistanceFloatKXC(data, 3);
      conversion.seriesResistance = resistanceFloatKXC(data, route.seriesSelector);
      conversion.parallelResistance = resistanceFloatKXC(data, 2);
      // The limit lies 0.3 V below the source voltage here, but 0.1 V below it for kind 1: a 3 V
      // source gives 2.7 V and 2.9 V.
      conversion.maximumVoltage = resistanceFloatKXC(data, 3) - 0.3;
    } else {
      const KxcOhmSource source = ohmSourceOfKXC(data);
      conversion.sourceVoltage = ohmSourceReference[c];
      conversion.seriesResistance = source.seriesResistance[route.seriesSelector];
      conversion.parallelResistance = source.parallelResistance;
      conversion.maximumVoltage = conversion.resistanceRange;
    }
    // The base class's count n is used, not the requested count, so only delivered samples are
    // converted. getDataRawType announces Float32 for these channels, so callers have to size
    // their buffers for four bytes per sample.
    convertToOhmsKXC(buffers[c], n, sampleSize, conversion);
  }
  return n;
}

}  // namespace Zorvan
