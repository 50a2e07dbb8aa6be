#pragma once

#include "devices/abstract_hardware_generator_verify.h"

namespace Zorvan {

// Generators behind an FX2 controller; models derive their own rules from it.
class AbstractHardwareGeneratorVerifyFX2 : public AbstractHardwareGeneratorVerify {
public:
  explicit AbstractHardwareGeneratorVerifyFX2(const GeneratorCapabilities& capabilities)
      : AbstractHardwareGeneratorVerify(capabilities) {
    typeId = 8192;
  }

  uint32_t getVersion() const override {
    return AbstractHardwareGeneratorVerify::getVersion() + 2;
  }
};

}  // namespace Zorvan
