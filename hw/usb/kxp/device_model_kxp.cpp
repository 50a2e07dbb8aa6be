/*
 * Ties USB product id 64 to the KXP's firmware check, loader and open function.
 */
#include "usb/kxp/device_model_kxp.h"

#include "usb/fx2_firmware.h"
#include "usb/kxp/open_kxp.h"

namespace Zorvan {

DeviceInfoUSBKXP::DeviceInfoUSBKXP()
    : DeviceInfoUSB(64, isFirmwarePresentFX2, loadFirmwareKXP, kRequiredFirmwareVersionFX2,
                   openKXP) {}

const DeviceInfo& getUSBDeviceModelKXP() {
  // Static because the record below keeps its address.
  static const DeviceInfoUSBKXP usb;
  static const DeviceInfo info{"Kalvix KXP", "KXP", 19, 1, &usb};
  return info;
}

}  // namespace Zorvan
