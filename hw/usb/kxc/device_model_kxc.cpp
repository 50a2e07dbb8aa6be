/*
 * Describes the family's three models to the device registry and supplies the hooks used to open
 * them. Each model record points to a USB block that names the firmware check, the firmware
 * loader, the required version and the open function.
 */
#include "usb/kxc/device_model_kxc.h"

#include "usb/fx2_firmware.h"
#include "usb/images/images.h"
#include "usb/kxc/open_kxc.h"

#include <exception>

namespace Zorvan {

DeviceInfoUSBKXC::DeviceInfoUSBKXC(uint16_t usbProductId)
    : DeviceInfoUSB(usbProductId, isFirmwarePresentFX2, loadFirmwareKXC, kRequiredFirmwareVersionFX2,
                    openKXC) {}

const DeviceInfo& getUSBDeviceModelKXC() {
  // The record keeps a pointer to this block, so it must be static too. 27 is the USB product id,
  // while 22 below is the library's id that getProductNameKXC expects.
  static const DeviceInfoUSBKXC usb(27);
  static const DeviceInfo info{"Kalvix KXC", "KXC", 22, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelAVC() {
  static const DeviceInfoUSBKXC usb(70);
  static const DeviceInfo info{"Airvane AVC", "AVC", 35, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModel4410_60() {
  static const DeviceInfoUSBKXC usb(68);
  static const DeviceInfo info{"4410-60 Virtual Instrument", "4410-60", 33, 1, &usb};
  return info;
}

bool loadFirmwareKXC(const std::shared_ptr<USBIO>& usbio) {
  return loadFirmwareFX2(usbio, imageFx2FirmwareKXC);
}

// The names repeat those in the model records, so a change has to be made in both places.
std::string_view getProductNameKXC(uint32_t productId, bool shortName) {
  switch (productId) {
    case 22:
      return shortName ? "KXC" : "Kalvix KXC";
    case 33:
      return shortName ? "4410-60" : "4410-60 Virtual Instrument";
    case 35:
      return shortName ? "AVC" : "Airvane AVC";
    default:
      return "";
  }
}

uint8_t readFpgaRegister8(AbstractFX& controller) { return controller.readRegisterU8(8); }

uint8_t readFpgaRegister21(AbstractFX& controller) { return controller.readRegisterU8(21); }

}  // namespace Zorvan
