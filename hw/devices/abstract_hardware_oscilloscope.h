#pragma once

#include "devices/abstract_hardware.h"

namespace Zorvan {

// Base of every oscilloscope driver.
class AbstractHardwareOscilloscope : public virtual AbstractHardware {
public:
  ~AbstractHardwareOscilloscope() override;
};

}  // namespace Zorvan
