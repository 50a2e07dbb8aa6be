#pragma once

#include "usb/abstract_fx.h"
#include "usb/device_info.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace Zorvan {

// The USB block of the KXC family's models.
struct DeviceInfoUSBKXC : DeviceInfoUSB {
  explicit DeviceInfoUSBKXC(uint16_t usbProductId);
};

// The registry records of the family, built on first use.
const DeviceInfo& getUSBDeviceModelKXC();
const DeviceInfo& getUSBDeviceModelAVC();
const DeviceInfo& getUSBDeviceModel4410_60();

// Loads the family's controller firmware; false when the embedded image is
// damaged (nothing is sent then) or the load fails. Never throws.
bool loadFirmwareKXC(const std::shared_ptr<USBIO>& usbio);

// The model's long or short name for a library product id; empty for a
// product id outside the family.
std::string_view getProductNameKXC(uint32_t productId, bool shortName);

// The FPGA's two version registers, which the identification record keeps.
uint8_t readFpgaRegister8(AbstractFX& controller);
uint8_t readFpgaRegister21(AbstractFX& controller);

}  // namespace Zorvan
