/*
 * Builds the KXA's model record on first use and keeps it with its USB block in static storage, so
 * references to it stay valid.
 */
#include "usb/kxa/device_model_kxa.h"

#include "usb/fx2_firmware.h"
#include "usb/kxa/open_kxa.h"

namespace Zorvan {

DeviceInfoUSBKXA::DeviceInfoUSBKXA()
    : DeviceInfoUSB(9, isFirmwarePresentFX2, loadFirmwareKXA, kRequiredFirmwareVersionFX2, openKXA) {}

const DeviceInfo& getUSBDeviceModelKXA() {
  static const DeviceInfoUSBKXA usb;
  static const DeviceInfo info{"Kalvix KXA", "KXA", 13, 1, &usb};
  return info;
}

}  // namespace Zorvan
