#pragma once

#include <cstdint>

namespace Zorvan {

class DeviceList;

// Turns the USB devices that libzorvan-usb reports into device-list items.
class USBScanner {
public:
  explicit USBScanner(DeviceList& deviceList);
  ~USBScanner();

  USBScanner(const USBScanner&) = delete;
  USBScanner& operator=(const USBScanner&) = delete;

private:
  DeviceList& m_deviceList;
};

}  // namespace Zorvan
