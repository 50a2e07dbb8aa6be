#pragma once

#include "usb/abstract_hardware_oscilloscope_usb.h"
#include "usb/fx3/abstract_hardware_fx3.h"
#include "usb/fx3/fx3.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// The base of the oscilloscopes behind an FX3 controller: the USB data path
// with its stream on endpoint 0x81, the controller's object io and the FX3
// verifier.
class AbstractHardwareOscilloscopeFX3 : public AbstractHardwareOscilloscopeUSB,
                                        public AbstractHardwareFX3 {
public:
  ~AbstractHardwareOscilloscopeFX3() override;

  // The data path's codes first, then the controller's.
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;
  // The packet size of endpoint 0x81; 0 when it cannot be read.
  uint16_t getStreamMaxPacketSize() override;

protected:
  // The most derived class builds AbstractHardwareUSB from the controller's
  // USBIO.
  AbstractHardwareOscilloscopeFX3(std::shared_ptr<FX3> controller, uint16_t channelCount);
};

}  // namespace Zorvan
