/*
 * Fits the trigger time-out to whole steps of 0.01 s, after the base class has applied its own
 * rule to the request.
 */
#include "models/abstract_hardware_oscilloscope_verify_fx2.h"

#include "models/quantize_to_steps.h"

namespace Zorvan {

namespace {
constexpr double kTimeoutStep = 0.01;
// The largest 16-bit count; at 0.01 s a step it stands for 655.35 s.
constexpr double kTimeoutStepsMax = 65'535;
}  // namespace

AbstractHardwareOscilloscopeVerifyFX2::AbstractHardwareOscilloscopeVerifyFX2(
    const OscilloscopeCapabilities& capabilities)
    : AbstractHardwareOscilloscopeVerify(capabilities) {
  typeId = 4098;
}

double AbstractHardwareOscilloscopeVerifyFX2::verifyTriggerTimeout(uint32_t measureMode,
                                                                   double timeout,
                                                                   double sampleRate) {
  const double t =
      AbstractHardwareOscilloscopeVerify::verifyTriggerTimeout(measureMode, timeout, sampleRate);
  // 0 and the negative "wait for ever" are not step counts.
  if (!(t > 0))
    return t;
  // The quantized value is a number of steps; multiplying by the step turns it back into seconds.
  return quantizeToSteps(kTimeoutStepsMax, t, kTimeoutStep) * kTimeoutStep;
}

}  // namespace Zorvan
