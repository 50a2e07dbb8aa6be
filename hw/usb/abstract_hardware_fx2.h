#pragma once

#include "usb/abstract_hardware_usb.h"
#include "usb/fx2.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Zorvan {

// A USB hardware behind an FX2 controller: the instrument's I2C bus and the
// controller version through object io, and the identification record of
// the device data.
class AbstractHardwareFX2 : public virtual AbstractHardwareUSB {
public:
  static constexpr size_t identificationSize = 19;

  ~AbstractHardwareFX2() override;

  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

  // Copies the identification fields into the hardware information; null
  // changes nothing. A record shorter than its fields throws
  // std::length_error "Invalid size" and copies nothing.
  void setIdentification(const uint8_t* record, size_t length);

  const std::shared_ptr<FX2>& getController() const { return controller; }

protected:
  // The most derived class builds the virtual base from the controller's
  // USBIO.
  explicit AbstractHardwareFX2(std::shared_ptr<FX2> controller);

  std::shared_ptr<FX2> controller;
};

}  // namespace Zorvan
