#pragma once

#include "usb/abstract_hardware_usb.h"
#include "usb/fx3/fx3.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// A USB hardware behind an FX3 controller: the instrument's I2C bus, the
// controller's request 0xB1 and its firmware version through object io.
class AbstractHardwareFX3 : public virtual AbstractHardwareUSB {
public:
  ~AbstractHardwareFX3() override;

  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

  const std::shared_ptr<FX3>& getController() const { return controller; }

protected:
  // The most derived class builds the virtual base from the controller's
  // USBIO.
  explicit AbstractHardwareFX3(std::shared_ptr<FX3> controller);

  std::shared_ptr<FX3> controller;
};

}  // namespace Zorvan
