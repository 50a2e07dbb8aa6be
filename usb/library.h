#pragma once

#include "libusb_backend.h"
#include "usb_backend.h"
#include "usb_device_list.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan::Usb {

// What one initialisation of the library runs. The first zorvan_usb_init
// creates it and the last zorvan_usb_fini withdraws it; calls in progress
// keep their reference, so it is shut down and freed only after the last of
// them has returned, on the thread that lets it go.
class Library {
public:
  Library();
  // Stops the back ends, then shuts the device list down.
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

  // For tests, never exported: a back end that every initialisation from
  // now on starts after libusb's (and stops before it). Add it before
  // zorvan_usb_init; removing it takes effect at the next initialisation.
  static void addBackend(std::shared_ptr<UsbBackend> backend);
  static void removeBackend(const std::shared_ptr<UsbBackend>& backend);

  UsbDeviceList& deviceList() { return m_deviceList; }
  // Every back end adds the devices the list lacks.
  void rescan();

private:
  UsbDeviceList m_deviceList;
  // libusb's first.
  std::vector<std::shared_ptr<UsbBackend>> m_backends;
};

}  // namespace Zorvan::Usb
