/*
 * Answers which settings a software block measurement can use, without touching the running state.
 * Block record lengths go to the base class, while sample rates and everything outside block mode
 * go to the inner scope's verifier. Trigger times and time-outs are converted to samples, limited,
 * and divided by the rate again, so callers get back the time that is really counted. The
 * wrapper's start() uses the same timeToSampleCount to load its time-out counter.
 */
#include "devices/hardware_oscilloscope_verify_virtual_block_mode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace Zorvan {

namespace {

constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr uint32_t kConditionLongerThan = 2;
// The software triggers count their run lengths in 32 bits and fire one
// sample after the time.
constexpr double kTriggerTimeSamplesMax = 4'294'967'294.0;

// Without the finite test, infinity would pass, as its tolerance is infinite too.
bool isVirtualWaitForEver(double timeout) {
  return std::isfinite(timeout) &&
         std::fabs(timeout + 1.0) <= std::max(1.0, std::fabs(timeout)) * DBL_EPSILON;
}

}  // namespace

uint64_t timeToSampleCount(double a, double b) noexcept {
  if (!(a >= 0) || !(b >= 0))
    return 0;
  const double product = a * b;
  if (std::isnan(product))  // 0 x infinity: no time is no samples
    return 0;
  // Converting a double of 2^64 or more to uint64_t is undefined, so this must come before the
  // cast.
  if (a >= kTwoTo64 || b >= kTwoTo64 || product >= kTwoTo64)
    return UINT64_MAX;
  return static_cast<uint64_t>(product);
}

// innerVerify is used unchecked and must not be null; the wrapper's constructor throws before it
// could pass one.
HardwareOscilloscopeVerifyVirtualBlockMode::HardwareOscilloscopeVerifyVirtualBlockMode(
    const OscilloscopeCapabilities& capabilities,
    std::shared_ptr<AbstractHardwareOscilloscopeVerify> innerVerify)
    : AbstractHardwareOscilloscopeVerify(capabilities), innerVerify(std::move(innerVerify)) {
  typeId = 4097;
}

uint64_t HardwareOscilloscopeVerifyVirtualBlockMode::verifyRecordLength(
    uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
    const std::vector<bool>& enabledChannels) {
  if (measureMode == MeasureMode::Block)
    return AbstractHardwareOscilloscopeVerify::verifyRecordLength(recordLength, measureMode,
                                                                  resolution, enabledChannels);
  return innerVerify->verifyRecordLength(recordLength, measureMode, resolution, enabledChannels);
}

double HardwareOscilloscopeVerifyVirtualBlockMode::verifySampleRate(
    uint32_t /*measureMode*/, uint8_t resolution, const std::vector<bool>& enabledChannels,
    double sampleRate) {
  // Block measurements are streamed.
  return innerVerify->verifySampleRate(MeasureMode::Stream, resolution, enabledChannels,
                                       sampleRate);
}

double HardwareOscilloscopeVerifyVirtualBlockMode::verifyTriggerTimeout(uint32_t measureMode,
                                                                        double timeout,
                                                                        double sampleRate) {
  if (measureMode != MeasureMode::Block)
    return innerVerify->verifyTriggerTimeout(measureMode, timeout, sampleRate);
  // Must precede the negative test below, which would turn -1 into 0. start() leaves a negative
  // time-out unarmed, whereas 0 triggers at the first searchable sample.
  if (isVirtualWaitForEver(timeout))
    return timeout;
  // The wrapper counts the time-out in whole samples; without a rate there
  // is none to count, and NaN or another negative value means no wait.
  if (!(timeout >= 0) || !(sampleRate > 0))
    return 0;
  // Part samples are dropped: 0.0026 s at 1000 Hz is 2.6 samples, so 2, and 0.002 s is returned.
  return static_cast<double>(timeToSampleCount(timeout, sampleRate)) / sampleRate;
}

double HardwareOscilloscopeVerifyVirtualBlockMode::verifyTriggerTime(
    uint16_t channel, uint32_t timeIndex, uint32_t measureMode, uint32_t triggerKind,
    uint32_t triggerCondition, double time, double sampleRate) {
  const double t = AbstractHardwareOscilloscopeVerify::verifyTriggerTime(
      channel, timeIndex, measureMode, triggerKind, triggerCondition, time, sampleRate);
  if (triggerCondition != kConditionLongerThan)
    throw std::runtime_error("Not implemented!");
  if (!(sampleRate > 0))
    return 0;
  const double samples = t * sampleRate;
  if (!(samples > 0))  // NaN as well
    return 0;
  // Rounds to nearest, unlike the time-out: 2.6 samples become 3. Capping first also keeps llround
  // within its range.
  return static_cast<double>(std::llround(std::min(kTriggerTimeSamplesMax, samples))) /
         sampleRate;
}

}  // namespace Zorvan
