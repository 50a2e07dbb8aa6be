#pragma once

#include "libusb_backend.h"
#include "usb_device_list.h"

#include <cstdint>
#include <memory>

namespace Zorvan::Usb {

// What one initialisation of the library runs. The first zorvan_usb_init
// creates it and the last zorvan_usb_fini withdraws it; calls in progress
// keep their reference, so it is shut down and freed only after the last of
// them has returned, on the thread that lets it go.
class Library {
public:
  Library();
  // Stops the back end, then shuts the device list down.
  ~Library();

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Counted start and stop; only the outermost pair does work. A stop
  // without a matching start is ignored. Any interleaving of the two from
  // any threads leaves the count and the published library consistent.
  static void init();
  static void fini();

  // The running library, or null before init and after the last fini.
  static std::shared_ptr<Library> current();

  static int64_t initCount();

  UsbDeviceList& deviceList() { return m_deviceList; }
  LibUSB& backend() { return m_backend; }

private:
  UsbDeviceList m_deviceList;
  LibUSB m_backend;
};

}  // namespace Zorvan::Usb
