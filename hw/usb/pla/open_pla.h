#pragma once

#include "list/abstract_device_list_item.h"
#include "usb/device_info.h"
#include "usb/usb_io.h"

#include <memory>

namespace Zorvan {

// Loads the embedded controller firmware; false on any failure. The
// instrument then comes back with the firmware running.
bool loadFirmwarePLA(const std::shared_ptr<USBIO>& usbio);

// Opens a PLA with its firmware running: FPGA image, device data and event
// pipe, then the oscilloscope driver (the family has no generator). Throws
// what the item turns into its error code; nothing built is kept then.
void openPLA(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& model,
             AbstractDeviceListItem::Hardware& hardware);

}  // namespace Zorvan
