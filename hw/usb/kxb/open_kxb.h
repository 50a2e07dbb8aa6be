#pragma once

#include "list/abstract_device_list_item.h"
#include "usb/device_data/eeprom_kxb.h"
#include "usb/device_info.h"
#include "usb/fx2.h"
#include "usb/usb_io.h"

#include <memory>

namespace Zorvan {

// A KXB-family instrument made ready for its driver: controller firmware
// checked, FPGA running on the internal clock, device data read and the
// event pipe on.
struct PreparedKXB {
  std::shared_ptr<FX2> controller;
  std::shared_ptr<EepromKXB> deviceData;
};

// The steps of the open before the driver exists; throws on failure, and
// whatever was built is released then.
PreparedKXB prepareKXB(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& info);

// The family's open function: fills out with the oscilloscope hardware (the
// family has no generator); throws on failure.
void openKXB(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& info,
             AbstractDeviceListItem::Hardware& out);

}  // namespace Zorvan
