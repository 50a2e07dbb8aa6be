/*
 * Rounds sample rates and trigger time-outs to values the scope can produce. A request passes
 * through the FX2 base class first and is snapped afterwards, the rate by the divider rule and the
 * time-out to whole samples.
 */
#include "models/kxb/verify_kxb.h"

#include "models/samples_from_time.h"

#include <algorithm>
#include <cmath>

namespace Zorvan {

namespace {
constexpr double kKxbSampleClock = 1e8;
// Half the largest divider: 2d stays within 2^32.
constexpr double kHalfDividerMax = 2'147'483'648.0;
}  // namespace

uint32_t clockDividerKXB(double& sampleRate, uint8_t resolution) {
  const double m = resolution <= 12 ? 1 : std::ldexp(1.0, 2 * int{resolution} - 24);
  // The negated comparison sends NaN this way too.
  if (!(sampleRate > 0))
    return 1;
  // Half the divider is rounded, which keeps the divider even. At 12 bits, 3e7 gives 1.67, so d is
  // 2, the divider 4, the rate 2.5e7 and the code 3.
  const double half = std::min(kKxbSampleClock / (m * 2 * sampleRate), kHalfDividerMax);
  const auto d = static_cast<uint64_t>(std::llround(half));
  // A rate far above the maximum rounds d to 0 and gets the smallest divider, 2.
  const uint64_t divider = d == 0 ? 2 : 2 * d;
  sampleRate = kKxbSampleClock / (m * static_cast<double>(divider));
  // The largest divider is 2^32, which fits 32 bits only after the subtraction.
  return static_cast<uint32_t>(divider - 1);
}

uint32_t timeoutSamplesKXB(double timeout, double sampleRate) {
  return samplesFromTime(timeout, sampleRate);
}

HardwareOscilloscopeVerifyKXB::HardwareOscilloscopeVerifyKXB(
    const OscilloscopeCapabilities& capabilities)
    : AbstractHardwareOscilloscopeVerifyFX2(capabilities) {
  typeId = 4101;
}

double HardwareOscilloscopeVerifyKXB::verifySampleRate(uint32_t measureMode, uint8_t resolution,
                                                       const std::vector<bool>& enabledChannels,
                                                       double sampleRate) {
  double rate = AbstractHardwareOscilloscopeVerifyFX2::verifySampleRate(
      measureMode, resolution, enabledChannels, sampleRate);
  clockDividerKXB(rate, resolution);
  return rate;
}

double HardwareOscilloscopeVerifyKXB::verifyTriggerTimeout(uint32_t measureMode, double timeout,
                                                           double sampleRate) {
  const double t =
      AbstractHardwareOscilloscopeVerifyFX2::verifyTriggerTimeout(measureMode, timeout, sampleRate);
  // The sample count depends on the rate, so the result holds only for the rate passed in.
  return timeoutInWholeSamples(t, sampleRate);
}

std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyKXB(
    const OscilloscopeCapabilities& capabilities, uint32_t /*productId*/) {
  return std::make_shared<HardwareOscilloscopeVerifyKXB>(capabilities);
}

}  // namespace Zorvan
