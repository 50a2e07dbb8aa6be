/*
 * Ties a libusb context and a device enumeration to object lifetimes, and handles events until a
 * completion flag is set.
 */
#include "libusb_context.h"

#include <libusb.h>

namespace Zorvan::Usb {

LibusbContext::LibusbContext() {
  if (libusb_init(&m_context) != LIBUSB_SUCCESS)
    m_context = nullptr;
}

LibusbContext::~LibusbContext() {
  if (m_context != nullptr)
    libusb_exit(m_context);
}

void LibusbContext::handleEventsUntil(std::mutex& mutex, int& completed) const {
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (completed != 0 || m_context == nullptr)
        return;
    }
    // Called without the mutex, which the completion needs to set the flag. libusb checks the flag
    // again itself, so a completion handled by another thread meanwhile is not slept through.
    libusb_handle_events_completed(m_context, &completed);
  }
}

LibusbDeviceList::LibusbDeviceList(const LibusbContext& context)
  : m_count(context.get() != nullptr ? libusb_get_device_list(context.get(), &m_devices)
                                     : ssize_t{LIBUSB_ERROR_OTHER}) {}

LibusbDeviceList::~LibusbDeviceList() {
  if (m_count >= 0)
    libusb_free_device_list(m_devices, 1);
}

}  // namespace Zorvan::Usb
