#pragma once

#include "usb/usb_device_registry.h"

#include <zorvan/usb.h>

#include <cstdint>
#include <mutex>

namespace Zorvan {

class DeviceList;

// Turns the USB devices that libzorvan-usb reports into device-list items,
// asking the registry which model each one is.
class USBScanner {
public:
  // Takes a libzorvan-usb reference of its own and registers for its
  // device-list events.
  explicit USBScanner(DeviceList& deviceList,
                      USBDeviceRegistry registry = getUSBDeviceRegistry());
  ~USBScanner();

  USBScanner(const USBScanner&) = delete;
  USBScanner& operator=(const USBScanner&) = delete;

  // Rescans the bus and offers every device to the list; returns how many
  // devices were given firmware and will come back later.
  uint32_t update();

  // Adds an item for a device of a registered model; anything else is
  // ignored. Throws what the item constructor throws.
  void addDevice(const zorvan_usb_device_list_item& item);

private:
  static void onDeviceListEvent(int kind, const zorvan_usb_device_list_item* item,
                                void* scanner);
  void removeDevice(uint64_t usbDeviceId);

  DeviceList& m_deviceList;
  const USBDeviceRegistry m_registry;
  int m_callbackId = 0;
  // Serialises item creation between an update and the hot-plug thread.
  std::mutex m_mutex;
};

}  // namespace Zorvan
