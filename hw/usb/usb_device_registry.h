#pragma once

#include "usb/device_info.h"

#include <vector>

namespace Zorvan {

// The supported USB models in the order the scanner tries them: the first
// whose USB product id matches wins.
using USBDeviceRegistry = std::vector<const DeviceInfo*>;

// Every model this library drives, built on first use.
const USBDeviceRegistry& getUSBDeviceRegistry();

}  // namespace Zorvan
