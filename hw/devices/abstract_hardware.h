#pragma once

#include "core/object.h"
#include "devices/hardware_info.h"

namespace Zorvan {

// Base of every instrument driver object.
class AbstractHardware : public Object {
public:
  ~AbstractHardware() override;

  const HardwareInfo& getInfo() const { return m_info; }

protected:
  AbstractHardware() = default;

  // Filled by the driver while it sets the instrument up.
  HardwareInfo m_info;
};

}  // namespace Zorvan
