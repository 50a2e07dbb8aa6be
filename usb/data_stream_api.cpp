// The exported functions of data streams.
#include "device_call.h"

#include <zorvan/usb.h>

using namespace Zorvan::Usb;

namespace {

// Asks for the feature only, so the two limit queries below answer whether or not a stream is
// running.
int streamSupported(const AbstractUsbDevice& device) {
  return device.dataStreamSupported() ? ZORVAN_USB_STATUS_SUCCESS
                                      : ZORVAN_USB_STATUS_NOT_SUPPORTED;
}

// Support is tested before activity, so a device without streams answers NOT_SUPPORTED and not a
// state error. A start while a stream is active gets STREAM_BUFFER_ACTIVE and never reaches
// streamStart.
int streamCanStart(const AbstractUsbDevice& device) {
  if (!device.dataStreamSupported())
    return ZORVAN_USB_STATUS_NOT_SUPPORTED;
  return device.dataStreamActive() ? ZORVAN_USB_STATUS_STREAM_BUFFER_ACTIVE
                                   : ZORVAN_USB_STATUS_SUCCESS;
}

// Lets stop, lock and unlock through only while a stream is active. deviceCall asks this before it
// looks for removal, so a removed device without an active stream answers
// STREAM_BUFFER_NOT_ACTIVE, not DEVICE_REMOVED.
int streamRunning(const AbstractUsbDevice& device) {
  if (!device.dataStreamSupported())
    return ZORVAN_USB_STATUS_NOT_SUPPORTED;
  return device.dataStreamActive() ? ZORVAN_USB_STATUS_SUCCESS
                                   : ZORVAN_USB_STATUS_STREAM_BUFFER_NOT_ACTIVE;
}

}  // namespace

int zorvan_usb_data_stream_start(zorvan_usb_device* device, uint8_t endpoint, uint64_t bufferSize,
                                 uint64_t bufferCount) {
  // The braces fill DeviceCallChecks by position. A zero size or count is refused first, as
  // DataStreamRing needs both to be nonzero. Endpoint 0x81 then passes as IN, while 0x01 is turned
  // away before streamCanStart is asked.
  return deviceCall(device,
                    {bufferSize != 0 && bufferCount != 0, EndpointDirection::In, endpoint,
                     &streamCanStart},
                    [&](AbstractUsbDevice& d) {
                      return d.streamStart(endpoint, bufferSize, bufferCount);
                    });
}

int zorvan_usb_data_stream_stop(zorvan_usb_device* device) {
  return deviceCall(device, {.state = &streamRunning},
                    [](AbstractUsbDevice& d) { return d.streamStop(); });
}

int zorvan_usb_data_stream_buffer_lock(zorvan_usb_device* device, void** data, uint64_t* size) {
  return deviceCall(device, {.argumentsValid = data != nullptr && size != nullptr,
                             .state = &streamRunning},
                    [&](AbstractUsbDevice& d) { return d.streamLock(data, size); });
}

int zorvan_usb_data_stream_buffer_unlock(zorvan_usb_device* device) {
  return deviceCall(device, {.state = &streamRunning},
                    [](AbstractUsbDevice& d) { return d.streamUnlock(); });
}

int zorvan_usb_data_stream_memory_size_max(zorvan_usb_device* device, uint64_t* size) {
  // The result is written only inside the operation, so a failed check leaves the caller's value
  // as it was.
  return deviceCall(device, {.argumentsValid = size != nullptr, .state = &streamSupported},
                    [&](AbstractUsbDevice& d) {
                      *size = d.dataStreamMemorySizeMax();
                      return ZORVAN_USB_STATUS_SUCCESS;
                    });
}

int zorvan_usb_data_stream_rate_max(zorvan_usb_device* device, uint64_t* rate) {
  return deviceCall(device, {.argumentsValid = rate != nullptr, .state = &streamSupported},
                    [&](AbstractUsbDevice& d) {
                      *rate = d.dataStreamRateMax();
                      return ZORVAN_USB_STATUS_SUCCESS;
                    });
}
