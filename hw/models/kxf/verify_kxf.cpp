/*
 * Answers which settings a KXF scope would really take, from the base class's limits and a block
 * of rate and memory limits that depends on the product. Rates are capped by resolution and
 * channel count, then moved to a fixed step or a whole divider. Times are limited as sample counts
 * and turned back into seconds, so they must be checked against the rate that will be used.
 * Channel availability comes from the converter mode the rate would select, which ties it to the
 * same rate limits.
 */
#include "models/kxf/verify_kxf.h"

#include "core/sample_helpers.h"
#include "devices/verify_arithmetic.h"

#include <algorithm>
#include <cmath>

namespace Zorvan {

namespace {

constexpr double kKxfDelaySamplesMax = 2.0 * 4'261'412'864.0;
constexpr double kTimeoutSamplesMin = 8;
constexpr double kTimeoutSamplesMax = 8.0 * 4'294'967'295.0;
constexpr double kTriggerTimeSamplesMin = 40;
constexpr double kKxfTriggerTimeSamplesMax = 67'108'863;

// The rate base / n nearest to r for a whole divider n >= 1.
double snapDivided(double base, double r) {
  // Limiting r to base keeps the quotient at 1 or more. With a base of 2e8, 7e7 gives 2.86, so
  // divider 3 and 6.67e7. r must be above 0, which the caller has checked.
  const double n = std::max(1.0, std::round(base / std::min(base, r)));
  return base / n;
}

}  // namespace

// No enabled channel counts as one, and three count as four. At 14 and 16 bits the channel count
// does not matter: a rate12Four of 1e8 allows 6.25e6 at 16 bits. An unknown resolution gives 0,
// which verifySampleRate then passes on as its answer.
double kxfMaxSampleRate(const VerifyDataKXF& data, uint8_t resolution, uint64_t enabledChannels) {
  switch (resolution) {
    case 8:
      return enabledChannels <= 1 ? data.rate8One
             : enabledChannels == 2 ? data.rate8Two
                                    : data.rate8Four;
    case 12:
      return enabledChannels <= 1 ? data.rate12One
             : enabledChannels == 2 ? data.rate12Two
                                    : data.rate12Four;
    case 14:
      return data.rate12Four;
    case 16:
      return data.rate12Four / 16;
    default:
      return 0;
  }
}

// Tests the lowest ceiling first, so the mode that serves the most channels at this rate wins:
// modes 2 and 5 serve all channels, 1 and 4 two, 0 and 3 one. The ceilings are inclusive. With
// fixedLimits the built-in numbers replace those of the data block: 12 bits at 1.5e8 is above 1e8
// but within 2e8, so mode 4 and clock index 2.
void selectAdcMode(const VerifyDataKXF& data, uint32_t& adcMode, uint32_t& clockIndex,
                   uint8_t resolution, bool fixedLimits, double sampleRate) {
  if (resolution == 8) {
    if (sampleRate <= (fixedLimits ? 2e8 : data.rate8Four)) {
      adcMode = 2;
      clockIndex = 2;
    } else if (sampleRate <= (fixedLimits ? 5e8 : data.rate8Two)) {
      adcMode = 1;
      clockIndex = 1;
    } else {
      adcMode = 0;
      clockIndex = 0;
    }
  } else if (resolution == 12) {
    if (sampleRate <= (fixedLimits ? 1e8 : data.rate12Four)) {
      adcMode = 5;
      clockIndex = 3;
    } else if (sampleRate <= (fixedLimits ? 2e8 : data.rate12Two)) {
      adcMode = 4;
      clockIndex = 2;
    } else {
      adcMode = 3;
      clockIndex = 1;
    }
  } else if (resolution == 14 || resolution == 16) {
    adcMode = 5;
    clockIndex = 3;
  } else {
    adcMode = 6;
    clockIndex = 4;
  }
}

HardwareOscilloscopeVerifyKXF::HardwareOscilloscopeVerifyKXF(
    const OscilloscopeCapabilities& capabilities)
    : AbstractHardwareOscilloscopeVerifyFX3(capabilities) {
  typeId = 4105;
}

uint64_t HardwareOscilloscopeVerifyKXF::verifyRecordLength(uint64_t recordLength,
                                                           uint32_t measureMode,
                                                           uint8_t resolution,
                                                           const std::vector<bool>& enabledChannels) {
  uint64_t length = AbstractHardwareOscilloscopeVerifyFX3::verifyRecordLength(
      recordLength, measureMode, resolution, enabledChannels);
  if (measureMode != MeasureMode::Block)
    return length;
  // The memory is split between the channels the converter mode serves.
  const uint64_t enabled = countTrueBits(enabledChannels);
  // Three channels take the same quarter share as four. With a memorySize of 256,000,000, three
  // channels at 12 bits get 64,000,000 each, halved below to 32,000,000 because a sample above 8
  // bits takes two bytes.
  uint64_t limit = data.memorySize / (enabled <= 1 ? 1 : enabled == 2 ? 2 : 4);
  if (resolution >= 9)
    limit /= 2;
  return std::min(length, limit);
}

double HardwareOscilloscopeVerifyKXF::verifySampleRate(uint32_t measureMode, uint8_t resolution,
                                                       const std::vector<bool>& enabledChannels,
                                                       double sampleRate) {
  double r = AbstractHardwareOscilloscopeVerifyFX3::verifySampleRate(measureMode, resolution,
                                                                     enabledChannels, sampleRate);
  // The ceiling comes before the snap, so the fast steps are reached only where the data block
  // allows them for this channel count.
  r = std::min(r, kxfMaxSampleRate(data, resolution, countTrueBits(enabledChannels)));
  // No grid point lies at or below 0; such a rate keeps the base's answer.
  if (!(r > 0))
    return r;
  switch (resolution) {
    case 8:
      // Above the divider base a rate falls to the step below it, not the nearest one: 7e8 becomes
      // 5e8, and 3e8 becomes 2e8. From the base down, the nearest divider decides.
      return r >= 1e9 ? 1e9 : r >= 5e8 ? 5e8 : snapDivided(2e8, r);
    case 12:
    case 14:
      return r >= 5e8 ? 5e8 : r >= 2e8 ? 2e8 : snapDivided(1e8, r);
    case 16:
      return snapDivided(6.25e6, r);
    default:
      return r;
  }
}

// Counts whole samples in block mode and gives 0 elsewhere. At 1e9 S/s the longest delay is
// 8,522,825,728 samples, about 8.5 s.
double HardwareOscilloscopeVerifyKXF::verifyTriggerDelay(uint32_t measureMode, double delay,
                                                         double sampleRate) {
  if (measureMode != MeasureMode::Block || !(sampleRate > 0) || std::isnan(delay))
    return 0;
  const double samples = clampHighWins(delay * sampleRate, 0.0, kKxfDelaySamplesMax);
  return std::round(samples) / sampleRate;
}

double HardwareOscilloscopeVerifyKXF::verifyTriggerTimeout(uint32_t measureMode, double timeout,
                                                           double sampleRate) {
  const double t = AbstractHardwareOscilloscopeVerifyFX3::verifyTriggerTimeout(
      measureMode, timeout, sampleRate);
  if (!(t > 0))
    return t;
  if (!(sampleRate > 0))
    return 0;
  // At 1e9 S/s this keeps the time-out between 8 ns and about 34.4 s. It is limited but not
  // rounded to a sample.
  return clampHighWins(t, kTimeoutSamplesMin / sampleRate, kTimeoutSamplesMax / sampleRate);
}

double HardwareOscilloscopeVerifyKXF::verifyEarthLockThreshold(uint16_t channel,
                                                               double threshold) {
  const double t =
      AbstractHardwareOscilloscopeVerifyFX3::verifyEarthLockThreshold(channel, threshold);
  // The threshold lands on steps of 0.01, so 0.034 becomes 0.03.
  return std::round(t / 0.01) * 0.01;
}

bool HardwareOscilloscopeVerifyKXF::isChannelAvailable(uint16_t channel, uint32_t measureMode,
                                                       uint8_t resolution,
                                                       const std::vector<bool>& enabledChannels,
                                                       double sampleRate) {
  if (channel >= capabilities.channels.size())
    return false;
  // Outside block mode every existing channel is available; the converter mode restricts block
  // mode only.
  if (measureMode != MeasureMode::Block)
    return true;
  uint32_t adcMode = 0;
  uint32_t clockIndex = 0;
  selectAdcMode(data, adcMode, clockIndex, resolution, false, sampleRate);
  const uint64_t enabled = countTrueBits(enabledChannels);
  // A channel that is already on counts as part of the selection, so it stays available when the
  // mode has no room for another.
  const bool own = channel < enabledChannels.size() && enabledChannels[channel];
  switch (adcMode) {
    case 0:
    case 3:
      // One channel at most: with none enabled any may be chosen, afterwards only that one.
      return enabled == 0 || (enabled == 1 && own);
    case 1:
    case 4:
      return enabled <= 1 || (enabled == 2 && own);
    case 2:
    case 5:
      return true;
    // Mode 6, chosen for a resolution outside 8, 12, 14 and 16 bits, serves no channel.
    default:
      return false;
  }
}

double HardwareOscilloscopeVerifyKXF::verifyTriggerTime(uint16_t channel, uint32_t timeIndex,
                                                        uint32_t measureMode,
                                                        uint32_t triggerKind,
                                                        uint32_t triggerCondition, double time,
                                                        double sampleRate) {
  const double t = AbstractHardwareOscilloscopeVerifyFX3::verifyTriggerTime(
      channel, timeIndex, measureMode, triggerKind, triggerCondition, time, sampleRate);
  // A NaN time is caught here, before it is limited and rounded. A valid one is held to at least
  // 40 samples: 10 ns at 1e9 S/s becomes 40 ns.
  if (!(sampleRate > 0) || std::isnan(t))
    return 0;
  const double samples =
      clampHighWins(t * sampleRate, kTriggerTimeSamplesMin, kKxfTriggerTimeSamplesMax);
  return std::round(samples) / sampleRate;
}

std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyKXF(
    const OscilloscopeCapabilities& capabilities, uint32_t productId) {
  auto verify = std::make_shared<HardwareOscilloscopeVerifyKXF>(capabilities);
  // Product 32 has its own limits, written after construction because the constructor is not given
  // the product id. The values fill the block in declaration order, so reordering its fields would
  // silently change these limits. Other products keep the block's defaults.
  if (productId == 32)
    verify->data = {5e8, 2e8, 1e8, 2e8, 1e8, 5e7, 256'000'000};
  return verify;
}

}  // namespace Zorvan
