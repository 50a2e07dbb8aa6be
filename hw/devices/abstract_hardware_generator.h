#pragma once

#include "devices/abstract_hardware.h"

namespace Zorvan {

// Base of every generator driver.
class AbstractHardwareGenerator : public virtual AbstractHardware {
public:
  ~AbstractHardwareGenerator() override;
};

}  // namespace Zorvan
