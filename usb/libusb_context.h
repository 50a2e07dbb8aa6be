#pragma once

#include <memory>
#include <mutex>

#include <sys/types.h>

struct libusb_context;
struct libusb_device;

namespace Zorvan::Usb {

// One libusb context. The back end, the list items and the opened devices
// share it, so that a device still open after the last zorvan_usb_fini can be
// closed: libusb_exit runs only when the last of them has gone.
class LibusbContext {
public:
  LibusbContext();
  ~LibusbContext();

  LibusbContext(const LibusbContext&) = delete;
  LibusbContext& operator=(const LibusbContext&) = delete;

  // Null when libusb could not start; everything on such a context fails.
  libusb_context* get() const { return m_context; }

  // Returns once a transfer completion has set the flag (under the mutex).
  // Handles this context's events on the calling thread, or waits for the
  // thread that handles them, so it also works once the library's event
  // thread has stopped.
  void handleEventsUntil(std::mutex& mutex, int& completed) const;

private:
  libusb_context* m_context = nullptr;
};

// The devices libusb sees on the bus, with a reference held on each for as
// long as this lives.
class LibusbDeviceList {
public:
  explicit LibusbDeviceList(const LibusbContext& context);
  ~LibusbDeviceList();

  LibusbDeviceList(const LibusbDeviceList&) = delete;
  LibusbDeviceList& operator=(const LibusbDeviceList&) = delete;

  // Negative: the libusb error that left the list empty.
  ssize_t count() const { return m_count; }
  libusb_device* operator[](ssize_t i) const { return m_devices[i]; }

private:
  libusb_device** m_devices = nullptr;
  ssize_t m_count;
};

}  // namespace Zorvan::Usb
