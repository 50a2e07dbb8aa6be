#include "usb/kxp/device_model_kxp.h"

#include "usb/fx2_firmware.h"

namespace Zorvan {

DeviceInfoUSBKXP::DeviceInfoUSBKXP()
    : DeviceInfoUSB(64, isFirmwarePresentFX2, {}, kRequiredFirmwareVersionFX2, {}) {}

const DeviceInfo& getUSBDeviceModelKXP() {
  static const DeviceInfoUSBKXP usb;
  static const DeviceInfo info{"Kalvix KXP", "KXP", 19, 1, &usb};
  return info;
}

}  // namespace Zorvan
