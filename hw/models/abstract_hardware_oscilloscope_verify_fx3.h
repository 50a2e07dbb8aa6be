#pragma once

#include "devices/abstract_hardware_oscilloscope_verify.h"

namespace Zorvan {

// Oscilloscopes behind an FX3 controller; the time-out keeps the generic rule.
class AbstractHardwareOscilloscopeVerifyFX3 : public AbstractHardwareOscilloscopeVerify {
public:
  explicit AbstractHardwareOscilloscopeVerifyFX3(const OscilloscopeCapabilities& capabilities)
      : AbstractHardwareOscilloscopeVerify(capabilities) {
    typeId = 4104;
  }

  uint32_t getVersion() const override {
    return AbstractHardwareOscilloscopeVerify::getVersion() + 2;
  }
};

}  // namespace Zorvan
