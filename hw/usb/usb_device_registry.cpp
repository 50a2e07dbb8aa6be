/*
 * Gathers the model descriptions of the separate driver families into one table of pointers, which
 * USBScanner copies by default and searches by product id to choose the DeviceInfo for a new list
 * item.
 */
#include "usb/usb_device_registry.h"

#include "usb/kxa/device_model_kxa.h"
#include "usb/kxb/device_model_kxb.h"
#include "usb/kxc/device_model_kxc.h"
#include "usb/kxf/device_model_kxf.h"
#include "usb/kxp/device_model_kxp.h"
#include "usb/pla/device_model_pla.h"

namespace Zorvan {

const USBDeviceRegistry& getUSBDeviceRegistry() {
  // Only addresses are stored, so each getter must return an object that outlives the table.
  static const USBDeviceRegistry registry{
      &getUSBDeviceModelPLA(),     &getUSBDeviceModelPLA2(),    &getUSBDeviceModelKXA(),
      &getUSBDeviceModelKXB(),     &getUSBDeviceModelKXBD(),    &getUSBDeviceModelAVBD(),
      &getUSBDeviceModelMTR_NDW(), &getUSBDeviceModelKXC(),     &getUSBDeviceModelAVC(),
      &getUSBDeviceModel4410_60(), &getUSBDeviceModelKXF(),     &getUSBDeviceModelAVF(),
      &getUSBDeviceModelKXFD(),    &getUSBDeviceModelAVFD(),    &getUSBDeviceModelKXP(),
      &getUSBDeviceModelMTR_PD(),  &getUSBDeviceModelMTR_PDW(), &getUSBDeviceModelMTR_QD(),
      &getUSBDeviceModelMTR_QDW(),
  };
  return registry;
}

}  // namespace Zorvan
