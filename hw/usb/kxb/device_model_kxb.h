#pragma once

#include "usb/device_info.h"

#include <cstdint>

namespace Zorvan {

// The USB block of the KXB family's models.
struct DeviceInfoUSBKXB : DeviceInfoUSB {
  explicit DeviceInfoUSBKXB(uint16_t usbProductId);
};

// The registry records of the family, built on first use.
const DeviceInfo& getUSBDeviceModelKXB();
const DeviceInfo& getUSBDeviceModelKXBD();
const DeviceInfo& getUSBDeviceModelAVBD();
const DeviceInfo& getUSBDeviceModelMTR_NDW();

}  // namespace Zorvan
