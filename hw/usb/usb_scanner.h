#pragma once

#include <cstdint>

struct _zorvan_usb_device_list_item;

namespace Zorvan {

class DeviceList;

// Turns the USB devices that libzorvan-usb reports into device-list items.
class USBScanner {
public:
  // Takes a libzorvan-usb reference of its own and registers for its
  // device-list events.
  explicit USBScanner(DeviceList& deviceList);
  ~USBScanner();

  USBScanner(const USBScanner&) = delete;
  USBScanner& operator=(const USBScanner&) = delete;

  // Rescans the bus and offers every device to the list; returns how many
  // devices first need firmware and will come back later.
  uint32_t update();

private:
  static void onDeviceListEvent(int kind, const _zorvan_usb_device_list_item* item,
                                void* scanner);

  DeviceList& m_deviceList;
  int m_callbackId = 0;
};

}  // namespace Zorvan
