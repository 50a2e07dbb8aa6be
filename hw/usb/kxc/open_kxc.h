#pragma once

#include "core/eeprom_iff.h"
#include "list/abstract_device_list_item.h"
#include "usb/device_info.h"
#include "usb/fx2.h"
#include "usb/usb_io.h"

#include <memory>

namespace Zorvan {

// A KXC-family controller made ready for the drivers: firmware checked,
// EEPROM pages set, FPGA configured, device data read, event pipe on.
struct PreparedControllerKXC {
  std::shared_ptr<FX2> controller;
  std::shared_ptr<EepromIFF> deviceData;
};

// Throws the controller's errors, EInvalidFirmwareVersion,
// EInitializationErrorFPGAConfigurationFailed, EInvalidEeprom and
// EInitializationErrorEventPipeEnableFailed; nothing built survives.
PreparedControllerKXC prepareControllerKXC(const std::shared_ptr<USBIO>& usbio);

// The scope's channel count for a USB product id.
uint16_t channelCountKXC(uint16_t usbProductId);

// The open function of the family's registry records: fills the scope and,
// where there is one, the generator. Throws what prepareControllerKXC and
// the drivers throw.
void openKXC(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& info,
             AbstractDeviceListItem::Hardware& hardware);

}  // namespace Zorvan
