#pragma once

#include "usb_device.h"

#include <zorvan/usb.h>

#include <functional>
#include <memory>

// The C handle of an opened device; normally the device's only owner.
struct _zorvan_usb_device {
  std::shared_ptr<Zorvan::Usb::AbstractUsbDevice> device;
};

namespace Zorvan::Usb {

enum class EndpointDirection { Any, In, Out };

// What an exported device function checks before it runs its operation, in
// this order: initialised, arguments, endpoint direction, then the feature
// and state check, then that the device is still there.
struct DeviceCallChecks {
  bool argumentsValid = true;
  EndpointDirection direction = EndpointDirection::Any;
  uint8_t endpoint = 0;
  // Feature and state of the device: 0 or the status to return.
  int (*state)(const AbstractUsbDevice&) = nullptr;
};

// Runs one exported device function: the checks, then the operation; no
// exception leaves it.
int deviceCall(zorvan_usb_device* handle, const DeviceCallChecks& checks,
               const std::function<int(AbstractUsbDevice&)>& operation) noexcept;

// The not-initialised check of every exported function but init, fini and
// the two that work without init.
bool libraryInitialised();

}  // namespace Zorvan::Usb
