/*
 * Builds the registry records of the KXF family and looks up model names in them. The models share
 * one set of firmware and open functions and differ in names and ids. Each record is a
 * function-local static, so it is created once, on first use, even with several threads calling.
 */
#include "usb/kxf/device_model_kxf.h"

#include "usb/kxf/kxf_firmware.h"
#include "usb/kxf/open_kxf.h"

namespace Zorvan {

DeviceInfoUSBKXF::DeviceInfoUSBKXF(uint16_t usbProductId)
    : DeviceInfoUSB(usbProductId, isKxfFirmwarePresent, loadKxfFirmware, Version(1, 1, 8, 0),
                    openKXF) {}

const DeviceInfo& getUSBDeviceModelKXF() {
  // The USB block must be static too, because the record keeps a pointer to it.
  static const DeviceInfoUSBKXF usb(32);
  static const DeviceInfo info{"Kalvix KXF", "KXF", 24, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelAVF() {
  static const DeviceInfoUSBKXF usb(37);
  static const DeviceInfo info{"Airvane AVF", "AVF", 34, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelKXFD() {
  static const DeviceInfoUSBKXF usb(33);
  static const DeviceInfo info{"Kalvix KXF DIFF", "KXFD", 25, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelAVFD() {
  static const DeviceInfoUSBKXF usb(38);
  static const DeviceInfo info{"Airvane AVF DIFF", "AVFD", 36, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelMTR_PD() {
  static const DeviceInfoUSBKXF usb(35);
  static const DeviceInfo info{"MTR-PD", "MTR-PD", 31, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelMTR_PDW() {
  static const DeviceInfoUSBKXF usb(39);
  static const DeviceInfo info{"MTR-PDW", "MTR-PDW", 37, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelMTR_QD() {
  static const DeviceInfoUSBKXF usb(36);
  static const DeviceInfo info{"MTR-QD", "MTR-QD", 32, 1, &usb};
  return info;
}

const DeviceInfo& getUSBDeviceModelMTR_QDW() {
  static const DeviceInfoUSBKXF usb(40);
  static const DeviceInfo info{"MTR-QDW", "MTR-QDW", 38, 1, &usb};
  return info;
}

// Compares with the productId of the registry record, not with the USB product id passed to
// DeviceInfoUSBKXF. The table calls all eight getters, so the first lookup builds every record; a
// new model must be added here to get a name.
std::string kxfModelName(uint32_t productId, bool shortForm) {
  const DeviceInfo* models[] = {
    &getUSBDeviceModelKXF(),     &getUSBDeviceModelAVF(),     &getUSBDeviceModelKXFD(),
    &getUSBDeviceModelAVFD(),    &getUSBDeviceModelMTR_PD(),  &getUSBDeviceModelMTR_PDW(),
    &getUSBDeviceModelMTR_QD(),  &getUSBDeviceModelMTR_QDW(),
  };
  for (const DeviceInfo* model : models)
    if (model->productId == productId)
      return shortForm ? model->shortName : model->name;
  return {};
}

}  // namespace Zorvan
