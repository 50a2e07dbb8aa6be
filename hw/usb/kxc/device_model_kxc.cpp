#include "usb/kxc/device_model_kxc.h"

#include "usb/fx2_firmware.h"

namespace Zorvan {

DeviceInfoUSBKXC::DeviceInfoUSBKXC(uint16_t usbProductId)
    : DeviceInfoUSB(usbProductId, isFirmwarePresentFX2, {}, kRequiredFirmwareVersionFX2, {}) {}

const DeviceInfo& getUSBDeviceModelKXC() {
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

}  // namespace Zorvan
