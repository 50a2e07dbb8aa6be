#pragma once

#include "devices/abstract_hardware_oscilloscope_verify.h"

namespace Zorvan {

// Oscilloscopes behind an FX2 controller: their firmware counts the trigger
// time-out in 10 ms steps in a 16-bit counter.
class AbstractHardwareOscilloscopeVerifyFX2 : public AbstractHardwareOscilloscopeVerify {
public:
  explicit AbstractHardwareOscilloscopeVerifyFX2(const OscilloscopeCapabilities& capabilities);

  uint32_t getVersion() const override {
    return AbstractHardwareOscilloscopeVerify::getVersion() + 2;
  }

  double verifyTriggerTimeout(uint32_t measureMode, double timeout, double sampleRate) override;
};

}  // namespace Zorvan
