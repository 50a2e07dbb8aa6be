#pragma once

#include "core/eeprom_iff.h"
#include "list/abstract_device_list_item.h"
#include "usb/device_info.h"
#include "usb/fx3/fx3.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// What the open has made ready for the driver.
struct KxfPrepared {
  std::shared_ptr<FX3> controller;
  std::shared_ptr<EepromIFF> deviceData;
};

// The open up to the driver: controller and its firmware, FPGA, BusyBee
// reset and firmware, signed device data. Throws the open errors.
KxfPrepared prepareKxf(const std::shared_ptr<USBIO>& usbio, const Version& requiredFirmware);

// The whole open: prepares the instrument, stores its driver as the
// record's oscilloscope and refuses PCB version 1 (10003) afterwards.
void openKXF(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& deviceInfo,
             AbstractDeviceListItem::Hardware& hardware);

// The FPGA's identification registers.
uint16_t readFpgaRegister2U16(AbstractFX& controller);
uint16_t readFpgaRegister26U16(AbstractFX& controller);

}  // namespace Zorvan
