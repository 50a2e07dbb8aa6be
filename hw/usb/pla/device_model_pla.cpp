/*
 * Registers the PLA under the USB product ids 19 and 65, with the same firmware check, loader and
 * open function; the two records differ in nothing but that id.
 */
#include "usb/pla/device_model_pla.h"

#include "usb/fx2_firmware.h"
#include "usb/pla/open_pla.h"

namespace Zorvan {

DeviceInfoUSBPLA::DeviceInfoUSBPLA(uint16_t usbProductId)
    : DeviceInfoUSB(usbProductId, isFirmwarePresentFX2, loadFirmwarePLA, kRequiredFirmwareVersionFX2,
                   openPLA) {}

const DeviceInfo& getUSBDeviceModelPLA() {
  static const DeviceInfoUSBPLA usb(19);
  static const DeviceInfo info{"Pellum PLA", "PLA", 18, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelPLA2() {
  static const DeviceInfoUSBPLA usb(65);
  static const DeviceInfo info{"Pellum PLA", "PLA", 18, 1, &usb};
  return info;
}

}  // namespace Zorvan
