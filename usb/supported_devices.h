#pragma once

#include <cstdint>
#include <span>

namespace Zorvan::Usb {

// A row of the devices the list takes: the instrument family under its own
// vendor id, and the USB controllers that wait for firmware.
struct SupportedDevice {
  uint16_t vendorId;
  uint16_t productId;
  bool anyProduct;
};

std::span<const SupportedDevice> supportedDevices();

bool isSupported(uint16_t vendorId, uint16_t productId);

}  // namespace Zorvan::Usb
