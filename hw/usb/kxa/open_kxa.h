#pragma once

#include "list/abstract_device_list_item.h"
#include "usb/device_info.h"
#include "usb/usb_io.h"

#include <memory>

namespace Zorvan {

// Loads the embedded controller firmware; false on any failure. The
// instrument then comes back with the firmware running.
bool loadFirmwareKXA(const std::shared_ptr<USBIO>& usbio);

// Opens a KXA with its firmware running: the 12-bit FPGA image, the device
// data and the event pipe, then the drivers. Throws what the item turns into
// its error code; nothing built is kept then.
void openKXA(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& model,
             AbstractDeviceListItem::Hardware& hardware);

}  // namespace Zorvan
