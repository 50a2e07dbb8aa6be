#include "usb/usb_scanner.h"

#include "list/device_list.h"

#include <zorvan/usb.h>

namespace Zorvan {

// The scanner's own libzorvan-usb reference keeps the USB device list alive
// for as long as the callback is registered.
USBScanner::USBScanner(DeviceList& deviceList) : m_deviceList(deviceList) {
  zorvan_usb_init();
  zorvan_usb_register_device_list_event_callback(&USBScanner::onDeviceListEvent, this,
                                                 &m_callbackId);
}

USBScanner::~USBScanner() {
  zorvan_usb_deregister_device_list_event_callback(m_callbackId);
  zorvan_usb_fini();
}

uint32_t USBScanner::update() {
  // Whatever the rescan adds is announced at once when it is done.
  DeviceList::UpdateScope bracket(m_deviceList);
  if (zorvan_usb_update_device_list() != ZORVAN_USB_STATUS_SUCCESS)
    return 0;
  zorvan_usb_device_list_item** devices = nullptr;
  if (zorvan_usb_get_device_list(&devices, nullptr) != ZORVAN_USB_STATUS_SUCCESS)
    return 0;
  // No instrument model is registered in this build, so no listed device
  // becomes an item and none waits for firmware.
  zorvan_usb_free_device_list(devices);
  return 0;
}

// Arrivals of devices without a registered model and departures of devices
// that never became items leave the list as it is.
void USBScanner::onDeviceListEvent(int, const _zorvan_usb_device_list_item*, void*) {}

}  // namespace Zorvan
