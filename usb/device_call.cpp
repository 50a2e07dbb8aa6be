/*
 * Runs a device operation behind one shared sequence of checks. The first check that fails decides
 * the status, and the operation is then not entered. The handle is dereferenced only once it is
 * known not to be null, and guarded encloses the checks as well as the operation.
 */
#include "device_call.h"

#include "c_boundary.h"
#include "library.h"

namespace Zorvan::Usb {
namespace {

bool directionFits(EndpointDirection direction, uint8_t endpoint) {
  // Bit 7 of a USB endpoint address holds the direction: 0x81 is IN, 0x01 is OUT.
  const bool in = (endpoint & 0x80) != 0;
  switch (direction) {
  case EndpointDirection::In:
    return in;
  case EndpointDirection::Out:
    return !in;
  case EndpointDirection::Any:
    break;
  }
  return true;
}

}  // namespace

bool libraryInitialised() { return Library::initCount() > 0; }

int deviceCall(zorvan_usb_device* handle, const DeviceCallChecks& checks,
               const std::function<int(AbstractUsbDevice&)>& operation) noexcept {
  return guarded([&]() -> int {
    if (!libraryInitialised())
      return ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED;
    if (handle == nullptr || !checks.argumentsValid)
      return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
    if (!directionFits(checks.direction, checks.endpoint))
      return ZORVAN_USB_STATUS_INVALID_ENDPOINT_DIRECTION;
    AbstractUsbDevice& device = *handle->device;
    if (checks.state != nullptr) {
      if (const int status = checks.state(device); status != ZORVAN_USB_STATUS_SUCCESS)
        return status;
    }
    if (device.removed())
      return ZORVAN_USB_STATUS_DEVICE_REMOVED;
    return operation(device);
  });
}

}  // namespace Zorvan::Usb
