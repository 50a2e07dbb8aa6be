/*
 * Describes the four models of the family as records built from function-local statics. The USB
 * blocks share one firmware check, firmware loader and open function, so the models differ only in
 * product id, names and the DeviceInfo numbers. In each function usb precedes info, which keeps
 * its address.
 */
#include "usb/kxb/device_model_kxb.h"

#include "usb/fx2_firmware.h"
#include "usb/kxb/fpga_kxb.h"
#include "usb/kxb/open_kxb.h"

namespace Zorvan {

DeviceInfoUSBKXB::DeviceInfoUSBKXB(uint16_t usbProductId)
    : DeviceInfoUSB(usbProductId, isFirmwarePresentFX2, loadFirmwareKXB, kRequiredFirmwareVersionFX2,
                    openKXB) {}

const DeviceInfo& getUSBDeviceModelKXB() {
  static const DeviceInfoUSBKXB usb(11);
  static const DeviceInfo info{"Kalvix KXB", "KXB", 15, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelKXBD() {
  static const DeviceInfoUSBKXB usb(15);
  static const DeviceInfo info{"Kalvix KXB DIFF", "KXBD", 20, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelAVBD() {
  static const DeviceInfoUSBKXB usb(71);
  static const DeviceInfo info{"Airvane AVBD", "AVBD", 39, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelMTR_NDW() {
  static const DeviceInfoUSBKXB usb(72);
  static const DeviceInfo info{"MTR-NDW", "MTR-NDW", 40, 1, &usb};
  return info;
}

}  // namespace Zorvan
