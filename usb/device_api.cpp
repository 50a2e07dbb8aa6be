// The exported functions of opened devices.
#include "c_boundary.h"
#include "device_call.h"
#include "device_list_item.h"
#include "library.h"

#include <zorvan/usb.h>

using namespace Zorvan::Usb;

namespace {

constexpr uint64_t g_descriptorRecordSize = 16;

int eventPipeCanStart(const AbstractUsbDevice& device) {
  if (!device.eventPipeSupported())
    return ZORVAN_USB_STATUS_NOT_SUPPORTED;
  return device.eventPipeActive() ? ZORVAN_USB_STATUS_EVENT_PIPE_ACTIVE : ZORVAN_USB_STATUS_SUCCESS;
}

int eventPipeCanStop(const AbstractUsbDevice& device) {
  if (!device.eventPipeSupported())
    return ZORVAN_USB_STATUS_NOT_SUPPORTED;
  return device.eventPipeActive() ? ZORVAN_USB_STATUS_SUCCESS
                                  : ZORVAN_USB_STATUS_EVENT_PIPE_NOT_ACTIVE;
}

}  // namespace

int zorvan_usb_open(const zorvan_usb_device_list_item* item, zorvan_usb_device_callback callback,
                    void* user_data, zorvan_usb_device** device) {
  return guarded([&]() -> int {
    if (!libraryInitialised())
      return ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED;
    if (item == nullptr || callback == nullptr || device == nullptr)
      return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
    const std::shared_ptr<AbstractUsbDeviceListItem> listItem =
      static_cast<const DeviceListItemRecord*>(item)->item.lock();
    if (!listItem)
      return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
    auto handle = std::make_unique<_zorvan_usb_device>();
    const int status = listItem->open(
      handle->device, [callback, user_data](zorvan_usb_device_event event) {
        callback(event, user_data);
      });
    if (status == ZORVAN_USB_STATUS_SUCCESS)
      *device = handle.release();
    return status;
  });
}

int zorvan_usb_close(zorvan_usb_device* device) {
  return guarded([&]() -> int {
    // Another holder (an item marking the device removed) may keep the
    // device a moment longer, but its callback ends here (or, where waiting
    // for it would deadlock, is not called again). That holds also after
    // the last fini: the handle then stays valid for a close after the next
    // init, but the caller may free its callback's data as soon as this
    // returns, and fini has just queued event 256 for it.
    if (!libraryInitialised()) {
      if (device != nullptr)
        device->device->stopEvents();
      return ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED;
    }
    if (device == nullptr)
      return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
    device->device->stopEvents();
    delete device;
    return ZORVAN_USB_STATUS_SUCCESS;
  });
}

int zorvan_usb_get_kernel_driver_version(zorvan_usb_device* device, void* version) {
  return deviceCall(device, {.argumentsValid = version != nullptr},
                    [&](AbstractUsbDevice& d) { return d.kernelDriverVersion(version); });
}

int zorvan_usb_get_device_descriptor(zorvan_usb_device* device, void* record, uint64_t size) {
  return deviceCall(device, {.argumentsValid = record != nullptr && size >= g_descriptorRecordSize},
                    [&](AbstractUsbDevice& d) { return d.deviceDescriptor(record, size); });
}

int zorvan_usb_get_max_packet_size(zorvan_usb_device* device, uint8_t endpoint, uint16_t* size) {
  return deviceCall(device, {.argumentsValid = size != nullptr},
                    [&](AbstractUsbDevice& d) { return d.maxPacketSize(endpoint, size); });
}

int zorvan_usb_control_transfer(zorvan_usb_device* device, unsigned direction, unsigned type,
                                unsigned recipient, uint8_t request, uint16_t value,
                                uint16_t index, void* data, uint64_t length) {
  // Data may be NULL only when nothing is to be moved; libusb would
  // otherwise write through it. Type and recipient must fit their bit
  // fields: spilling into bit 7 would turn an OUT request into an IN one
  // that writes into the caller's buffer.
  const bool fieldsFit = type <= 3 && recipient <= 31;
  return deviceCall(device, {.argumentsValid = (data != nullptr || length == 0) && fieldsFit},
                    [&](AbstractUsbDevice& d) {
                      return d.controlTransfer(direction, type, recipient, request, value, index,
                                               data, length, nullptr);
                    });
}

int zorvan_usb_interrupt_read(zorvan_usb_device* device, uint8_t endpoint, void* data,
                              uint64_t length) {
  return deviceCall(device,
                    {data != nullptr && length != 0, EndpointDirection::In, endpoint},
                    [&](AbstractUsbDevice& d) {
                      return d.interruptRead(endpoint, data, length, nullptr);
                    });
}

int zorvan_usb_interrupt_write(zorvan_usb_device* device, uint8_t endpoint, const void* data,
                               uint64_t length) {
  return deviceCall(device,
                    {data != nullptr && length != 0, EndpointDirection::Out, endpoint},
                    [&](AbstractUsbDevice& d) {
                      return d.interruptWrite(endpoint, data, length, nullptr);
                    });
}

int zorvan_usb_bulk_read(zorvan_usb_device* device, uint8_t endpoint, void* data,
                         uint64_t length) {
  return deviceCall(device,
                    {data != nullptr && length != 0, EndpointDirection::In, endpoint},
                    [&](AbstractUsbDevice& d) { return d.bulkRead(endpoint, data, length, nullptr); });
}

int zorvan_usb_bulk_write(zorvan_usb_device* device, uint8_t endpoint, const void* data,
                          uint64_t length) {
  return deviceCall(device,
                    {data != nullptr && length != 0, EndpointDirection::Out, endpoint},
                    [&](AbstractUsbDevice& d) { return d.bulkWrite(endpoint, data, length, nullptr); });
}

int zorvan_usb_event_pipe_enable(zorvan_usb_device* device, uint8_t endpoint) {
  return deviceCall(device, {true, EndpointDirection::In, endpoint, &eventPipeCanStart},
                    [&](AbstractUsbDevice& d) { return d.enablePipe(endpoint); });
}

int zorvan_usb_event_pipe_disable(zorvan_usb_device* device) {
  return deviceCall(device, {.state = &eventPipeCanStop},
                    [](AbstractUsbDevice& d) { return d.disablePipe(); });
}
