#pragma once

#include "library/support_library_guard.h"

#include <zorvan/hw.h>
#include <zorvan/usb.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace Zorvan::Test {

// zorvan_usb_init for the life of the object. A driver whose last owner let
// go on its own event loop is destroyed on a thread of its own, and one held
// by an event being delivered goes when the delivery returns; it closes its
// device, which after the last fini would stay open (and leak), so the
// reference waits for such releases first, as the library's fini does.
struct UsbLibraryReference {
  UsbLibraryReference() { zorvan_usb_init(); }
  ~UsbLibraryReference() {
    SupportLibraryGuard::waitForLastReleases();
    zorvan_usb_fini();
  }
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

// zorvan_hw_devicelist_update until the device list holds count items, for
// at most a minute; answers the count reached. A cold instrument the
// library's own start already met may be between its two personas when an
// update looks, and that update then does not wait for it.
inline uint32_t updateUntilListed(uint32_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  zorvan_hw_devicelist_update();
  while (zorvan_hw_devicelist_get_count() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    zorvan_hw_devicelist_update();
  }
  return zorvan_hw_devicelist_get_count();
}

}  // namespace Zorvan::Test
