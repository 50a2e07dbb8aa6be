#pragma once

#include "usb/device_info.h"

#include <cstdint>

namespace Zorvan {

// The USB block of the KXC family's models.
struct DeviceInfoUSBKXC : DeviceInfoUSB {
  explicit DeviceInfoUSBKXC(uint16_t usbProductId);
};

// The registry records of the family, built on first use.
const DeviceInfo& getUSBDeviceModelKXC();
const DeviceInfo& getUSBDeviceModelAVC();
const DeviceInfo& getUSBDeviceModel4410_60();

}  // namespace Zorvan
