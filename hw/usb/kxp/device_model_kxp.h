#pragma once

#include "usb/device_info.h"

#include <cstdint>

namespace Zorvan {

// The USB block of the KXP family's models.
struct DeviceInfoUSBKXP : DeviceInfoUSB {
  DeviceInfoUSBKXP();
};

// The registry records of the family, built on first use.
const DeviceInfo& getUSBDeviceModelKXP();

}  // namespace Zorvan
