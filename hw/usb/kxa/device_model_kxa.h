#pragma once

#include "usb/device_info.h"

#include <cstdint>

namespace Zorvan {

// The USB block of the KXA family's models.
struct DeviceInfoUSBKXA : DeviceInfoUSB {
  DeviceInfoUSBKXA();
};

// The registry records of the family, built on first use.
const DeviceInfo& getUSBDeviceModelKXA();

}  // namespace Zorvan
