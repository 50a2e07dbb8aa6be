/*
 * Rounds rates and trigger time-outs to what a divided 100 MHz clock can count. The base class
 * applies its limits first, and its result is then moved to the nearest whole divider or whole
 * number of samples.
 */
#include "models/pla/verify_pla.h"

#include <algorithm>
#include <cmath>

namespace Zorvan {

namespace {
constexpr double kPlaSampleClock = 100'000'000;
// The largest value of an unsigned 32-bit counter.
constexpr double kPlaDividerMax = 4'294'967'295.0;
}  // namespace

HardwareOscilloscopeVerifyPLA::HardwareOscilloscopeVerifyPLA(
    const OscilloscopeCapabilities& capabilities)
    : AbstractHardwareOscilloscopeVerifyFX2(capabilities) {
  typeId = 4099;
}

double HardwareOscilloscopeVerifyPLA::verifySampleRate(uint32_t measureMode, uint8_t resolution,
                                                       const std::vector<bool>& enabledChannels,
                                                       double sampleRate) {
  const double r = AbstractHardwareOscilloscopeVerifyFX2::verifySampleRate(
      measureMode, resolution, enabledChannels, sampleRate);
  // A 0 would otherwise give an infinite quotient, be clamped and come back as a small positive
  // rate.
  if (!(r > 0))
    return r;
  // At least 1 and within the counter, whatever limits the record holds.
  const double divider = std::clamp(std::round(kPlaSampleClock / r), 1.0, kPlaDividerMax);
  // The result can lie above the request: 30 MHz gives 3.33, so divider 3 and 33.3 MHz.
  return kPlaSampleClock / divider;
}

// If the base passes 26 ns at 100 MHz, that is 2.6 samples, rounded to 3, and 30 ns is returned.
double HardwareOscilloscopeVerifyPLA::verifyTriggerTimeout(uint32_t measureMode, double timeout,
                                                           double sampleRate) {
  return timeoutInWholeSamples(
      AbstractHardwareOscilloscopeVerifyFX2::verifyTriggerTimeout(measureMode, timeout, sampleRate),
      sampleRate);
}

std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyPLA(
    const OscilloscopeCapabilities& capabilities, uint32_t /*productId*/) {
  return std::make_shared<HardwareOscilloscopeVerifyPLA>(capabilities);
}

}  // namespace Zorvan
