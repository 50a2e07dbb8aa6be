#pragma once

#include <zorvan/usb.h>

#include <cstdint>

namespace Zorvan::Test {

// zorvan_usb_init for the life of the object.
struct UsbLibraryReference {
  UsbLibraryReference() { zorvan_usb_init(); }
  ~UsbLibraryReference() { zorvan_usb_fini(); }
  UsbLibraryReference(const UsbLibraryReference&) = delete;
  UsbLibraryReference& operator=(const UsbLibraryReference&) = delete;
};

// The record libzorvan-usb lists for a plugged device, held with its list.
class ListedUsbDevice {
public:
  // Rescans until a device of the product id is listed; item() is null
  // when none was within ten seconds.
  explicit ListedUsbDevice(uint16_t productId);
  ~ListedUsbDevice();

  ListedUsbDevice(const ListedUsbDevice&) = delete;
  ListedUsbDevice& operator=(const ListedUsbDevice&) = delete;

  const zorvan_usb_device_list_item* item() const { return m_item; }

private:
  zorvan_usb_device_list_item** m_list = nullptr;
  const zorvan_usb_device_list_item* m_item = nullptr;
};

}  // namespace Zorvan::Test
