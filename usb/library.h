#pragma once

#include "libusb_backend.h"
#include "usb_device_list.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace Zorvan::Usb {

// What one initialisation of the library runs. The first zorvan_usb_init
// creates it and the last zorvan_usb_fini shuts it down; calls in progress
// keep their reference, so it is freed only after they have returned.
class Library {
public:
  Library();
  ~Library();

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Counted start and stop; only the outermost pair does work. A stop
  // without a matching start is ignored.
  static void init();
  static void fini();

  // The running library, or null before init and after the last fini.
  static std::shared_ptr<Library> current();

  static int64_t initCount();

  UsbDeviceList& deviceList() { return m_deviceList; }
  LibUSB& backend() { return m_backend; }

private:
  void shutdown();

  std::once_flag m_shutdown;
  UsbDeviceList m_deviceList;
  LibUSB m_backend;
};

}  // namespace Zorvan::Usb
