#pragma once

#include "device_list_item.h"
#include "libusb_context.h"

#include <libusb.h>

namespace Zorvan::Usb {

// A list item for a device libusb found. It keeps only the device's bus
// location and finds the device there again when opened.
class DeviceListItemLibUSB : public AbstractUsbDeviceListItem {
public:
  // Throws std::runtime_error when the device descriptor cannot be read.
  DeviceListItemLibUSB(std::shared_ptr<LibusbContext> context, libusb_device* device);

  int open(std::shared_ptr<AbstractUsbDevice>& result,
           AbstractUsbDevice::EventHandler handler) override;

  uint8_t busNumber() const { return m_busNumber; }
  uint8_t deviceAddress() const { return m_deviceAddress; }

private:
  const std::shared_ptr<LibusbContext> m_context;
  uint8_t m_busNumber;
  uint8_t m_deviceAddress;
};

}  // namespace Zorvan::Usb
