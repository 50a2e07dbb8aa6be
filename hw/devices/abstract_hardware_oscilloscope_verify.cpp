/*
 * Answers each requested setting with a value worked out from the capability record, which is read
 * and not changed, so the calls need no order. The host's memory size also bounds block records.
 * The rate rules build on each other: verifySampleRates has selectResolution pick a resolution for
 * each rate, selectResolution probes verifySampleRate, and the rate is then limited by that same
 * rule. verifySampleRate is called virtually, so a model that overrides it also changes the
 * resolution picked.
 */
#include "devices/abstract_hardware_oscilloscope_verify.h"

#include "core/sample_helpers.h"
#include "devices/physical_memory.h"
#include "devices/verify_arithmetic.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Zorvan {

namespace {

constexpr uint64_t kSmallMemory = 536'870'912;        // 512 MiB
constexpr uint64_t kMediumMemory = 1'073'741'824;     // 1 GiB
constexpr uint64_t kSmallMemoryRecordBytes = 100'000'000;
constexpr uint64_t kMediumMemoryRecordBytes = 200'000'000;

// Counts at least one channel, so a request with none enabled is sized as for one and the byte
// rate is not zero as a divisor.
uint64_t enabledCount(const std::vector<bool>& enabledChannels) {
  return std::max<uint64_t>(countTrueBits(enabledChannels), 1);
}

bool isMeasureModeIndex(uint32_t measureMode) {
  return measureMode == MeasureMode::Stream || measureMode == MeasureMode::Block;
}

// Block records of machines with at most 1 GiB stay within a share of it.
uint64_t blockRecordByteLimit() {
  const uint64_t memory = getPhysicalMemorySize();
  if (memory == 0 || memory > kMediumMemory)
    return UINT64_MAX;
  return memory <= kSmallMemory ? kSmallMemoryRecordBytes : kMediumMemoryRecordBytes;
}

}  // namespace

AbstractHardwareOscilloscopeVerify::AbstractHardwareOscilloscopeVerify(
    const OscilloscopeCapabilities& capabilities)
    : capabilities(capabilities) {}

uint64_t AbstractHardwareOscilloscopeVerify::verifyRecordLength(
    uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
    const std::vector<bool>& enabledChannels) {
  if (!isMeasureModeIndex(measureMode))
    return 0;
  // Bits are rounded up to whole bytes: 12 bits give (12 + 7) / 8 = 2 bytes, so three channels
  // take 6 bytes per sample instant.
  const uint64_t sampleBytes = enabledCount(enabledChannels) * ((uint64_t{resolution} + 7) / 8);
  uint64_t length = recordLength;
  if (measureMode == MeasureMode::Block)
    length = fitCount(length, sampleBytes, blockRecordByteLimit());
  // The floor of 1 is applied before the record's maximum, so the maximum has the last word.
  length = std::min(capabilities.recordLengthMax[measureMode], std::max<uint64_t>(length, 1));
  if (measureMode == MeasureMode::Block)
    return length;
  // Streaming keeps two records in flight.
  if (capabilities.streamMemoryMax != 0)
    length = fitCount(length, sampleBytes * 2, capabilities.streamMemoryMax);
  return length;
}

double AbstractHardwareOscilloscopeVerify::verifySampleRate(
    uint32_t measureMode, uint8_t resolution, const std::vector<bool>& enabledChannels,
    double sampleRate) {
  // The mode value is also its bit number in measureModes; testing the index first keeps the shift
  // small.
  if (!isMeasureModeIndex(measureMode) || ((capabilities.measureModes >> measureMode) & 1) == 0)
    return 0;
  const auto& resolutions = capabilities.resolutions;
  const auto found = std::find(resolutions.begin(), resolutions.end(), resolution);
  if (found == resolutions.end())
    return 0;
  const auto i = static_cast<size_t>(found - resolutions.begin());
  const std::vector<double>& rateMax = capabilities.sampleRateMax[measureMode];
  const std::vector<double>& rateMin = capabilities.sampleRateMin[measureMode];
  if (i >= rateMax.size() || i >= rateMin.size())
    return 0;
  double rate = clampHighWins(sampleRate, rateMin[i], rateMax[i]);
  if (measureMode == MeasureMode::Block)
    return rate;
  const double dataRateMax = capabilities.streamDataRateMax;
  // Up to 8 bits take one byte, more take two. With 12 bits, two channels and a limit of
  // 40,000,000 bytes per second, 4 bytes per instant leave 10,000,000 samples per second. This cap
  // follows the clamp and so wins over the minimum rate; a limit of 0 switches it off.
  const double bytesPerSecond = (resolution < 9 ? 1.0 : 2.0) *
                                static_cast<double>(enabledCount(enabledChannels));
  if (dataRateMax > 0 && bytesPerSecond * rate > dataRateMax)
    rate = dataRateMax / bytesPerSecond;
  return rate;
}

void AbstractHardwareOscilloscopeVerify::verifySampleRates(
    double* sampleRates, uint64_t count, uint32_t measureMode, uint32_t autoResolutionMode,
    uint8_t resolution, const std::vector<bool>& enabledChannels) {
  if (sampleRates == nullptr)
    return;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t used =
        autoResolutionMode == 0
            ? resolution
            : selectResolution(measureMode, autoResolutionMode, enabledChannels, sampleRates[i]);
    sampleRates[i] = verifySampleRate(measureMode, used, enabledChannels, sampleRates[i]);
  }
}

// Walks the list from its end and takes the first resolution that is fast enough, so the list has
// to be in ascending order. With 8, 12 and 16 bits reaching 500, 200 and 10 MS/s, a rate of 150
// MS/s passes over 16 bits and gives 12.
uint8_t AbstractHardwareOscilloscopeVerify::selectResolution(
    uint32_t measureMode, uint32_t autoResolutionMode, const std::vector<bool>& enabledChannels,
    double sampleRate) {
  const auto& resolutions = capabilities.resolutions;
  // Comes before the mode check, so a single resolution is the answer for any mode.
  if (resolutions.size() < 2)
    return resolutions.empty() ? 0 : resolutions.front();
  if (!isMeasureModeIndex(measureMode) || capabilities.sampleRateMax[measureMode].empty())
    return 0;
  // A NaN rate reaches no resolution's maximum: the first one is kept.
  const double target = std::isnan(sampleRate)
                            ? sampleRate
                            : std::min(capabilities.sampleRateMax[measureMode][0], sampleRate);
  const auto& enhanced = capabilities.resolutionEnhanced;
  for (size_t i = resolutions.size() - 1; i >= 1; --i) {
    if (i < enhanced.size() && enhanced[i] && autoResolutionMode != 2)
      continue;
    // DBL_MAX asks for the fastest rate of this resolution with these channels. As the target is
    // held to the first entry's maximum, a request above it can still get a finer resolution that
    // reaches the same maximum.
    if (verifySampleRate(measureMode, resolutions[i], enabledChannels, DBL_MAX) >= target)
      return resolutions[i];
  }
  return resolutions.front();
}

uint32_t AbstractHardwareOscilloscopeVerify::verifySegmentCount(
    uint32_t segmentCount, uint64_t recordLength, const std::vector<bool>& /*enabledChannels*/) {
  // Segments share the block memory of recordLengthMax[1] samples.
  uint64_t count = fitCount(segmentCount, recordLength, capabilities.recordLengthMax[1]);
  // The floor of one segment comes before the model's own segment limit, which has the last word.
  count = std::max<uint64_t>(count, 1);
  return static_cast<uint32_t>(std::min<uint64_t>(capabilities.segmentCountMax, count));
}

// Answering 0 to the largest double as well tells the caller that there is no delay; a model with
// one overrides this.
double AbstractHardwareOscilloscopeVerify::verifyTriggerDelay(uint32_t /*measureMode*/,
                                                              double /*delay*/,
                                                              double /*sampleRate*/) {
  return 0;
}

double AbstractHardwareOscilloscopeVerify::verifyTriggerTimeout(uint32_t measureMode,
                                                                double timeout,
                                                                double /*sampleRate*/) {
  if (measureMode != MeasureMode::Block || std::isnan(timeout))
    return 0;
  if (timeout >= 0)
    return timeout;  // +infinity included
  // An infinity that gets here is negative. The tolerance below grows with the magnitude and would
  // be infinite too, so without this test the value would pass as wait for ever.
  if (std::isinf(timeout))
    return 0;
  // -1 means wait for ever; values a rounding away from it mean the same.
  if (std::fabs(timeout + 1.0) <= std::max(1.0, std::fabs(timeout)) * DBL_EPSILON)
    return timeout;
  return 0;
}

double AbstractHardwareOscilloscopeVerify::verifyEarthLockThreshold(uint16_t channel,
                                                                    double threshold) {
  if (channel >= capabilities.channels.size())
    return 0;
  const ChannelCapabilities& limits = capabilities.channels[channel];
  return clampHighWins(threshold, limits.earthLockThresholdMin, limits.earthLockThresholdMax);
}

bool AbstractHardwareOscilloscopeVerify::isChannelAvailable(
    uint16_t channel, uint32_t /*measureMode*/, uint8_t /*resolution*/,
    const std::vector<bool>& /*enabledChannels*/, double /*sampleRate*/) {
  return channel < capabilities.channels.size();
}

bool AbstractHardwareOscilloscopeVerify::canChannelBeEnabled(
    uint16_t channel, uint32_t /*measureMode*/, uint8_t /*resolution*/,
    const std::vector<bool>& /*enabledChannels*/, double /*sampleRate*/) {
  return channel < capabilities.channels.size();
}

bool AbstractHardwareOscilloscopeVerify::isChannelTriggerAvailable(
    uint16_t channel, uint32_t measureMode, uint8_t resolution,
    const std::vector<bool>& enabledChannels, const std::vector<bool>& /*triggerEnabledChannels*/,
    double sampleRate) {
  if (measureMode != MeasureMode::Block)
    return false;
  // The virtual call lets a model's own channel rule limit its trigger channels as well.
  return isChannelAvailable(channel, MeasureMode::Block, resolution, enabledChannels, sampleRate);
}

double AbstractHardwareOscilloscopeVerify::verifyTriggerTime(
    uint16_t /*channel*/, uint32_t /*timeIndex*/, uint32_t /*measureMode*/,
    uint32_t /*triggerKind*/, uint32_t /*triggerCondition*/, double time, double /*sampleRate*/) {
  return time < 0 ? 0.0 : time;
}

}  // namespace Zorvan
