#pragma once

namespace Zorvan::Usb {

class UsbDeviceList;

// A source of devices for the device list. libusb is the one every build
// has; tests add a simulated one beside it.
class UsbBackend {
public:
  virtual ~UsbBackend() = default;

  // Starts feeding the list, which must outlive stop().
  virtual void init(UsbDeviceList& list) = 0;
  // Once it returns the list is no longer touched.
  virtual void stop() = 0;
  // Adds the devices the list lacks.
  virtual void rescan() = 0;
};

}  // namespace Zorvan::Usb
