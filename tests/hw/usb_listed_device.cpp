/*
 * Polls libzorvan-usb for a device by product id and keeps the list it was found in, because the
 * record kept points into that list.
 */
#include "hw/usb_listed_device.h"

#include <chrono>
#include <thread>

namespace Zorvan::Test {

ListedUsbDevice::ListedUsbDevice(uint16_t productId) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    zorvan_usb_update_device_list();
    if (zorvan_usb_get_device_list(&m_list, nullptr) == ZORVAN_USB_STATUS_SUCCESS) {
      for (zorvan_usb_device_list_item** item = m_list; *item != nullptr; ++item) {
        // The loop runs on after a match, so of several units with this id the last listed wins.
        if ((*item)->product_id == productId)
          m_item = *item;
      }
      if (m_item != nullptr || std::chrono::steady_clock::now() > deadline)
        return;
      zorvan_usb_free_device_list(m_list);
      // Without this, a failed fetch at the deadline could leave the destructor a list already
      // freed.
      m_list = nullptr;
    } else if (std::chrono::steady_clock::now() > deadline) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ListedUsbDevice::~ListedUsbDevice() {
  if (m_list != nullptr)
    zorvan_usb_free_device_list(m_list);
}

}  // namespace Zorvan::Test
