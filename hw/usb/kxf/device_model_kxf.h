#pragma once

#include "usb/device_info.h"

#include <cstdint>
#include <string>

namespace Zorvan {

// The USB block of the KXF family's models.
struct DeviceInfoUSBKXF : DeviceInfoUSB {
  explicit DeviceInfoUSBKXF(uint16_t usbProductId);
};

// The registry records of the family, built on first use.
const DeviceInfo& getUSBDeviceModelKXF();
const DeviceInfo& getUSBDeviceModelAVF();
const DeviceInfo& getUSBDeviceModelKXFD();
const DeviceInfo& getUSBDeviceModelAVFD();
const DeviceInfo& getUSBDeviceModelMTR_PD();
const DeviceInfo& getUSBDeviceModelMTR_PDW();
const DeviceInfo& getUSBDeviceModelMTR_QD();
const DeviceInfo& getUSBDeviceModelMTR_QDW();

// The family's display name by product id, long or short; empty for any
// other product id.
std::string kxfModelName(uint32_t productId, bool shortForm);

}  // namespace Zorvan
