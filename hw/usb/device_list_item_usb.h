#pragma once

#include "list/abstract_device_list_item.h"
#include "usb/abstract_fx.h"
#include "usb/device_info.h"
#include "usb/usb_io.h"

#include <zorvan/usb.h>

#include <cstdint>
#include <exception>
#include <memory>

namespace Zorvan {

// An instrument on USB. It opens the device and the model at once, so the
// list shows its serial number and device types, and keeps the hardware
// objects for the callers that open it. A model that cannot be opened
// leaves an item with an error code instead.
class DeviceListItemUSB : public AbstractDeviceListItem {
public:
  // Throws ZorvanUSBStatusError when the device cannot be opened, and
  // ENoFirmware when its controller had no firmware and was given it: the
  // device comes back as another one.
  DeviceListItemUSB(const DeviceInfo& deviceInfo, const zorvan_usb_device_list_item* item);
  // The device closes when the last holder of the USBIO lets go.
  ~DeviceListItemUSB() override;

  const std::shared_ptr<USBIO>& getUsbio() const { return usbio; }
  uint64_t getUsbDeviceId() const { return usbDeviceId; }

private:
  void open(const DeviceInfo& deviceInfo);
  // A refused controller firmware is loaded again and the open tried once
  // more; without a loader, or when it fails, the refusal stands.
  void retryAfterFirmwareReload(const DeviceInfo& deviceInfo,
                                const EInvalidFirmwareVersion& refused);
  // Sets the error code for what the open threw; rethrows what must not
  // make an item.
  void classifyOpenFailure(std::exception_ptr failure);

  std::shared_ptr<USBIO> usbio;
  uint64_t usbDeviceId;
};

}  // namespace Zorvan
