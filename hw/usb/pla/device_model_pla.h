#pragma once

#include "usb/device_info.h"

#include <cstdint>

namespace Zorvan {

// The USB block of the PLA family's models.
struct DeviceInfoUSBPLA : DeviceInfoUSB {
  explicit DeviceInfoUSBPLA(uint16_t usbProductId);
};

// The registry records of the family, built on first use.
const DeviceInfo& getUSBDeviceModelPLA();
const DeviceInfo& getUSBDeviceModelPLA2();

}  // namespace Zorvan
