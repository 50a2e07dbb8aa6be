/*
 * Answers which settings the KXC scope and generator would really take for a requested value. Most
 * methods first let the base class limit the request, then move the result onto this model's own
 * grid, using the same clock and synthesis rules as the driver. The scope's limits come partly
 * from the capabilities and partly from its data block, which can be overwritten in place, so the
 * methods read it afresh on each call. The generator class adds no state of its own; its length
 * rule is also called back from the frequency synthesis.
 */
#include "models/kxc/verify_kxc.h"

#include "core/sample_helpers.h"
#include "devices/generator_numbering.h"
#include "devices/set_value_status.h"
#include "devices/verify_arithmetic.h"
#include "models/kxc/clock_rules_kxc.h"
#include "models/kxc/frequency_synthesis_kxc.h"

#include <algorithm>
#include <cmath>

namespace Zorvan {

namespace {

constexpr double kKxcDelaySamplesMax = 4'278'190'080.0;  // 0xFF000000
constexpr double kTimeoutCountsMin = 2;
constexpr double kTimeoutCountsMax = 2'147'483'647;
constexpr double kKxcTriggerTimeSamplesMax = 67'108'863;
constexpr uint32_t kDivider16BitMax = 0xFFFFFFF;
constexpr uint32_t kConditionShorter = 1;
constexpr uint64_t kLongBlockLength = 131'072;

// A channel beyond the end of the list counts as off, so callers may ask about channel 1 or 2
// without checking the size first.
bool isOn(const std::vector<bool>& enabledChannels, size_t channel) {
  return channel < enabledChannels.size() && enabledChannels[channel];
}

// Channels 1 and 2 share one converter; the third input exists only on
// instruments with three channels.
bool pairingAllows(uint16_t channel, const std::vector<bool>& enabledChannels) {
  if (channel == 2)
    return !isOn(enabledChannels, 1);
  if (channel == 1 && enabledChannels.size() >= 3)
    return !isOn(enabledChannels, 2);
  return true;
}

}  // namespace

HardwareOscilloscopeVerifyKXC::HardwareOscilloscopeVerifyKXC(
    const OscilloscopeCapabilities& capabilities)
    : AbstractHardwareOscilloscopeVerifyFX2(capabilities) {
  typeId = 4102;
}

// In block mode the memory left after the reserve is shared evenly between the enabled channels.
// With 16 bits, two channels and a reserve of 1024, 2 * 2 * 1024 = 4096 words are held back and
// each channel gets at most 67,104,768 / 2 = 33,552,384, or less if the capability limit is lower.
uint64_t HardwareOscilloscopeVerifyKXC::verifyRecordLength(uint64_t recordLength,
                                                           uint32_t measureMode,
                                                           uint8_t resolution,
                                                           const std::vector<bool>& enabledChannels) {
  const uint64_t length = AbstractHardwareOscilloscopeVerifyFX2::verifyRecordLength(
      recordLength, measureMode, resolution, enabledChannels);
  if (measureMode != MeasureMode::Block)
    return length;
  // No enabled channel counts as one, which also keeps the division below from dividing by zero.
  const uint64_t channels = std::max<uint64_t>(countTrueBits(enabledChannels), 1);
  const uint64_t bytes = (uint64_t{resolution} + 7) / 8;
  // A received block may reserve more than there is.
  const uint64_t reserved = bytes * channels * data.reservedSamples;
  // The values are unsigned, so subtracting a larger reserve would wrap to a huge free size;
  // comparing first gives 0 instead.
  const uint64_t free = reserved < kMemoryWordsKXC ? kMemoryWordsKXC - reserved : 0;
  return std::min(length, std::min(free, capabilities.recordLengthMax[MeasureMode::Block]) /
                              channels);
}

// The order matters: the base limits the request, the two-channel ceiling lowers it further, and
// only then is the rate moved to a step. Above 1e8 the steps are fixed and do not depend on the
// resolution; at or below it the resolution selects the divider grid.
double HardwareOscilloscopeVerifyKXC::verifySampleRate(uint32_t measureMode, uint8_t resolution,
                                                       const std::vector<bool>& enabledChannels,
                                                       double sampleRate) {
  double rate = AbstractHardwareOscilloscopeVerifyFX2::verifySampleRate(
      measureMode, resolution, enabledChannels, sampleRate);
  if (resolution <= 12) {
    const bool pairOnFirst = isOn(enabledChannels, 0) && (isOn(enabledChannels, 1) ||
                                                         (enabledChannels.size() >= 3 &&
                                                          isOn(enabledChannels, 2)));
    if (pairOnFirst)
      rate = std::min(rate, data.rateTwoChannels);
  }
  // No grid point lies at or below 0; such a rate keeps the answer so far.
  if (!(rate > 0))
    return rate;
  const size_t enabled = countTrueBits(enabledChannels);
  // An empty selection is treated like channel 0 alone, so the fastest step can be answered before
  // a channel is switched on.
  const bool firstAlone = enabled == 0 || (enabled == 1 && isOn(enabledChannels, 0));
  // The thresholds 3.5e8 and 1.5e8 lie halfway between neighbouring steps, so the nearest step
  // wins and the answer can be above the request: 3.6e8 becomes 5e8 for channel 0 alone, but 2e8
  // for other selections.
  if (firstAlone && rate > 3.5e8)
    return 5e8;
  if (rate > 1.5e8)
    return 2e8;
  if (rate > 1e8)
    return 1e8;
  switch (resolution) {
    case 14:
      return 1e8 / dividerOf(1e8, rate);
    case 16:
      // Anything above 6.25e6 takes divider 1. A rate of 4e6 gives 1.56, so divider 2 and 3.125e6.
      // The divider stops at 0xFFFFFFF here, not at the full 32 bits of the other grids.
      return 6.25e6 / dividerOf(6.25e6, rate, kDivider16BitMax);
    default:
      // The returned ADC mode is dropped, as only the snapped rate is asked for.
      snapSampleRateKXC(rate);
      return rate;
  }
}

// The delay is limited and rounded as a count of samples, then turned back into seconds: 2.6e-6 s
// at 1e6 S/s is 2.6 samples, so 3 samples and 3e-6 s. Outside block mode, or without a usable
// rate, the delay is 0.
double HardwareOscilloscopeVerifyKXC::verifyTriggerDelay(uint32_t measureMode, double delay,
                                                         double sampleRate) {
  if (measureMode != MeasureMode::Block || !(sampleRate > 0) || std::isnan(delay))
    return 0;
  const double samples = clampHighWins(delay * sampleRate, 0.0, kKxcDelaySamplesMax);
  // A delay of 0 at an infinite rate.
  if (std::isnan(samples))
    return 0;
  return std::round(samples) / sampleRate;
}

double HardwareOscilloscopeVerifyKXC::verifyTriggerTimeout(uint32_t measureMode, double timeout,
                                                           double sampleRate) {
  // This call names the root class and so goes past the FX2 class the other methods build on.
  const double t =
      AbstractHardwareOscilloscopeVerify::verifyTriggerTimeout(measureMode, timeout, sampleRate);
  // A time-out that is not above 0 is handed back as it is; the limits below would otherwise raise
  // it to the shortest count.
  if (!(t > 0))
    return t;
  if (!(sampleRate > 0))
    return 0;
  // The counter runs at the acquisition clock, which takes 8 or 4 samples a
  // step at the two fastest rates.
  const double samplesPerCount = is_equal_approx(sampleRate, 5e8)   ? 8
                                 : is_equal_approx(sampleRate, 2e8) ? 4
                                                                    : 1;
  // At 5e8 S/s the counter runs at 6.25e7 Hz, so the limits are 2 counts, 32 ns, and 2,147,483,647
  // counts, about 34.4 s. The time-out is only kept between them, not rounded to whole counts.
  const double countRate = sampleRate / samplesPerCount;
  return clampHighWins(t, kTimeoutCountsMin / countRate, kTimeoutCountsMax / countRate);
}

// Tells whether a channel can be used with the present selection. In stream mode two enabled
// channels fill the selection, and with exactly one enabled there must be data rate left for a
// second. In block mode the fastest rate belongs to channel 0. The cases that return early do not
// consult the converter pairing.
bool HardwareOscilloscopeVerifyKXC::isChannelAvailable(uint16_t channel, uint32_t measureMode,
                                                       uint8_t resolution,
                                                       const std::vector<bool>& enabledChannels,
                                                       double sampleRate) {
  if (channel >= capabilities.channels.size())
    return false;
  const size_t enabled = countTrueBits(enabledChannels);
  if (measureMode == MeasureMode::Stream) {
    if (enabled == 2)
      return isOn(enabledChannels, channel);
    if (enabled != 1)
      return true;
    // Above 8 bits a sample takes two bytes. With a stream limit of 4e7, 1.5e7 S/s at 12 bits
    // makes 3e7, over the half share of 2e7, so the answer is false for the enabled channel too.
    const double dataRate = resolution <= 8 ? sampleRate : 2 * sampleRate;
    if (dataRate > capabilities.streamDataRateMax / 2)
      return false;
  } else if (measureMode == MeasureMode::Block && sampleRate >= data.rateSingleChannel) {
    return channel == 0;
  }
  return pairingAllows(channel, enabledChannels);
}

// Judged from the length of the list and the pairing alone, whatever the mode, resolution and
// rate. Channel 0 always passes; with a list of fewer than two entries it is the only one that
// does.
bool HardwareOscilloscopeVerifyKXC::canChannelBeEnabled(uint16_t channel,
                                                        uint32_t /*measureMode*/,
                                                        uint8_t /*resolution*/,
                                                        const std::vector<bool>& enabledChannels,
                                                        double /*sampleRate*/) {
  if (channel == 0)
    return true;
  if (enabledChannels.size() == 2)
    return channel == 1;
  if (enabledChannels.size() >= 3 && (channel == 1 || channel == 2))
    return pairingAllows(channel, enabledChannels);
  return false;
}

double HardwareOscilloscopeVerifyKXC::verifyTriggerTime(uint16_t /*channel*/,
                                                        uint32_t /*timeIndex*/,
                                                        uint32_t /*measureMode*/,
                                                        uint32_t /*triggerKind*/,
                                                        uint32_t triggerCondition, double time,
                                                        double sampleRate) {
  if (!(sampleRate > 0))
    return 0;
  // Condition 1 needs one sample more than the others. At 1e6 S/s a request of 5e-6 s becomes 9e-6
  // s for it and 8e-6 s otherwise.
  const double least = triggerCondition == kConditionShorter ? 9 : 8;
  // A negative or NaN time fails the comparison and counts as 0 samples, which the minimum then
  // raises.
  const double samples = time > 0 ? time * sampleRate : 0;
  // The upper limit is applied before the conversion, so an infinite time never reaches llround,
  // whose result would be unspecified.
  const auto n = std::llround(std::min(kKxcTriggerTimeSamplesMax, std::max(least, samples)));
  return static_cast<uint32_t>(n) / sampleRate;
}

HardwareGeneratorVerifyKXC::HardwareGeneratorVerifyKXC(const GeneratorCapabilities& capabilities)
    : AbstractHardwareGeneratorVerifyFX2(capabilities) {
  typeId = 8194;
}

double HardwareGeneratorVerifyKXC::verifyEdgeTime(uint32_t signalType, double edgeTime,
                                                  double frequency, double symmetry, double width,
                                                  double otherEdgeTime) {
  const double t = AbstractHardwareGeneratorVerifyFX2::verifyEdgeTime(
      signalType, edgeTime, frequency, symmetry, width, otherEdgeTime);
  // The edge lands on a step of 1e-14 s.
  return std::round(t * 1e14) / 1e14;
}

double HardwareGeneratorVerifyKXC::verifyAmplitude(uint32_t signalType, bool autoRanging,
                                                   uint64_t rangeIndex, bool outputInvert,
                                                   double amplitude, double offset) {
  const double a = AbstractHardwareGeneratorVerifyFX2::verifyAmplitude(
      signalType, autoRanging, rangeIndex, outputInvert, amplitude, offset);
  uint64_t range = rangeIndex;
  // With auto ranging the caller's index is ignored and the first range that holds the limited
  // amplitude sets the step. With ranges of 0.12, 1.2 and 12, an amplitude of 0.512345 picks index
  // 1 and becomes 0.5123. If none is large enough the last range is taken, and an empty list
  // counts as range 0.
  if (autoRanging) {
    const std::vector<double>& ranges = capabilities.amplitudeRanges;
    const auto fits = std::find_if(ranges.begin(), ranges.end(), [a](double r) { return r >= a; });
    range = fits != ranges.end() ? static_cast<uint64_t>(fits - ranges.begin())
                                 : (ranges.empty() ? 0 : ranges.size() - 1);
  }
  return roundAmplitudeKXC(range, a);
}

double HardwareGeneratorVerifyKXC::verifyFrequency(uint32_t frequencyMode, uint32_t signalType,
                                                   uint64_t dataLength, double frequency,
                                                   double width) {
  const double f = AbstractHardwareGeneratorVerifyFX2::verifyFrequency(
      frequencyMode, signalType, dataLength, frequency, width);
  // The synthesis keeps a pulse's length as given, so it is worked out here from the limited
  // frequency. The length is a local copy because the synthesis may change it; no clock or divider
  // is needed for the answer.
  uint64_t length = signalType == SignalType::Pulse ? pulseSampleCountKXC(f, width) : dataLength;
  return synthesizeFrequencyKXC(*this, frequencyMode, signalType, length, nullptr, nullptr, f)
      .frequency;
}

double HardwareGeneratorVerifyKXC::verifyOffset(uint32_t signalType, bool outputInvert,
                                                double offset, double amplitude) {
  const double o =
      AbstractHardwareGeneratorVerifyFX2::verifyOffset(signalType, outputInvert, offset, amplitude);
  // Offsets land on steps of 1e-4, whatever the amplitude range.
  return std::round(o * 1e4) / 1e4;
}

double HardwareGeneratorVerifyKXC::verifyWidth(uint32_t signalType, double width,
                                               double frequency) {
  const double w = AbstractHardwareGeneratorVerifyFX2::verifyWidth(signalType, width, frequency);
  // The width clock follows the decade of the frequency. At 50 Hz it is 1e7 Hz, so a period is
  // 200,000 counts and the width lies between 1 count, 1e-7 s, and 199,999 counts, 0.0199999 s.
  if (!(frequency > 0) || !(w > 0))
    return w;
  // Widths count periods of a clock a million times the frequency, at most
  // 1 GHz; a pulse leaves at least one of them as gap.
  const double p = std::pow(10.0, std::min(std::floor(std::log10(frequency)) + 6, 9.0));
  return std::min(std::round(p / frequency) - 1, std::max(1.0, std::round(w * p))) / p;
}

// A length of 131,075 becomes 131,072, while 131,071 is kept as it is.
uint64_t HardwareGeneratorVerifyKXC::verifyDataLength(uint64_t dataLength, uint32_t signalType) {
  const uint64_t length =
      AbstractHardwareGeneratorVerifyFX2::verifyDataLength(dataLength, signalType);
  // Long waveforms are written in groups of four samples.
  return length > kLongBlockLength ? length / 4 * 4 : length;
}

uint64_t HardwareGeneratorVerifyKXC::verifyBurstSegmentCount(uint64_t segmentCount,
                                                             uint32_t signalType,
                                                             uint32_t frequencyMode,
                                                             uint64_t dataLength,
                                                             double frequency) {
  // The synthesis is called only for its effect on this copy, and its frequency is dropped. An
  // arbitrary waveform of 100,000 samples at 1e4 Hz would need 1e9 S/s, so it is first cut to
  // 24,000 samples, and the segment limit is taken from the length that results.
  uint64_t length = dataLength;
  if (signalType != SignalType::Arbitrary || frequencyMode != FrequencyMode::Sample)
    synthesizeFrequencyKXC(*this, frequencyMode, signalType, length, nullptr, nullptr, frequency);
  return AbstractHardwareGeneratorVerifyFX2::verifyBurstSegmentCount(
      segmentCount, signalType, frequencyMode, length, frequency);
}

// The product id plays no part: every product starts with the default values of VerifyDataKXC.
std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyKXC(
    const OscilloscopeCapabilities& capabilities, uint32_t /*productId*/) {
  return std::make_shared<HardwareOscilloscopeVerifyKXC>(capabilities);
}

std::shared_ptr<AbstractHardwareGeneratorVerify> makeGeneratorVerifyKXC(
    const GeneratorCapabilities& capabilities) {
  return std::make_shared<HardwareGeneratorVerifyKXC>(capabilities);
}

}  // namespace Zorvan
