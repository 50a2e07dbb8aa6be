#include "usb/kxa/device_model_kxa.h"

#include "usb/fx2_firmware.h"

namespace Zorvan {

DeviceInfoUSBKXA::DeviceInfoUSBKXA()
    : DeviceInfoUSB(9, isFirmwarePresentFX2, {}, kRequiredFirmwareVersionFX2, {}) {}

const DeviceInfo& getUSBDeviceModelKXA() {
  static const DeviceInfoUSBKXA usb;
  static const DeviceInfo info{"Kalvix KXA", "KXA", 13, 1, &usb};
  return info;
}

}  // namespace Zorvan
