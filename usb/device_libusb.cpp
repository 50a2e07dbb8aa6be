/*
 * Carries out the transport steps of a device with synchronous libusb calls on one handle, and
 * turns their results into status codes. Construction claims interface 0 and reads the descriptor
 * first, because the base class needs the USB version from it. The descriptor is then kept, while
 * transfers and packet size queries go through the handle. Destruction undoes this in reverse:
 * transfers stop, the interface is released, the handle is closed.
 */
#include "device_libusb.h"

#include "libusb_in_channel.h"
#include "status.h"

#include <stdexcept>

namespace Zorvan::Usb {
namespace {

constexpr unsigned g_libusbTimeoutMs = 1000;

void throwLibusbError(int result) { throw std::runtime_error(libusb_error_name(result)); }

}  // namespace

libusb_device_descriptor DeviceLibUSB::claimAndDescribe(libusb_device_handle* handle) {
  // Only a definite 1 leads to a detach. Errors from the query or the detach are not reported
  // here; the claim that follows decides whether the device can be used.
  if (libusb_kernel_driver_active(handle, 0) == 1)
    libusb_detach_kernel_driver(handle, 0);
  int result = libusb_claim_interface(handle, 0);
  if (result != LIBUSB_SUCCESS)
    throwLibusbError(result);
  libusb_device_descriptor descriptor{};
  result = libusb_get_device_descriptor(libusb_get_device(handle), &descriptor);
  if (result != LIBUSB_SUCCESS) {
    // The claim is undone because no destructor will run for a device that was never built. The
    // handle stays open, as it still belongs to the caller.
    libusb_release_interface(handle, 0);
    throwLibusbError(result);
  }
  return descriptor;
}

// Delegating lets claimAndDescribe finish before the base is constructed. If it throws, no member
// or base exists yet, so the handle is not closed here.
DeviceLibUSB::DeviceLibUSB(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
                           EventHandler handler)
  : DeviceLibUSB(std::move(context), handle, std::move(handler), claimAndDescribe(handle)) {}

DeviceLibUSB::DeviceLibUSB(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
                           EventHandler handler, const libusb_device_descriptor& descriptor)
  : TransportDevice(std::move(handler), descriptor.bcdUSB),
    m_context(std::move(context)),
    m_handle(handle),
    m_descriptor(descriptor) {}

DeviceLibUSB::~DeviceLibUSB() {
  // This must come first: in-channels are opened on this handle, and the base destructor runs only
  // after the handle has been closed.
  stopTransfers();
  libusb_release_interface(m_handle, 0);
  libusb_close(m_handle);
}

zorvan_usb_device_descriptor DeviceLibUSB::descriptorRecord() const {
  // Built from the descriptor read at construction, so it needs no USB traffic and cannot fail.
  zorvan_usb_device_descriptor record{};
  record.bcd_usb = m_descriptor.bcdUSB;
  record.device_class = m_descriptor.bDeviceClass;
  record.device_sub_class = m_descriptor.bDeviceSubClass;
  record.device_protocol = m_descriptor.bDeviceProtocol;
  record.vendor_id = m_descriptor.idVendor;
  record.product_id = m_descriptor.idProduct;
  record.bcd_device = m_descriptor.bcdDevice;
  record.manufacturer_string = m_descriptor.iManufacturer;
  record.product_string = m_descriptor.iProduct;
  record.serial_number_string = m_descriptor.iSerialNumber;
  record.configuration_count = m_descriptor.bNumConfigurations;
  return record;
}

int DeviceLibUSB::endpointPacketSize(uint8_t endpoint, uint16_t* size) {
  const int result = libusb_get_max_packet_size(libusb_get_device(m_handle), endpoint);
  if (result == LIBUSB_ERROR_NOT_FOUND)
    return ZORVAN_USB_STATUS_ENDPOINT_NOT_SUPPORTED;
  if (result < 0)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  *size = static_cast<uint16_t>(result);
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceLibUSB::controlOnce(uint8_t requestType, uint8_t request, uint16_t value,
                              uint16_t index, uint8_t* data, uint16_t length, uint64_t* moved) {
  const int result = libusb_control_transfer(m_handle, requestType, request, value, index, data,
                                             length, g_libusbTimeoutMs);
  // A negative result is an error and leaves moved untouched; otherwise the result is the byte
  // count, and 0 is a success.
  if (result < 0)
    return mapLibusbError(result);
  *moved = static_cast<uint64_t>(result);
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceLibUSB::transferPiece(TransferKind kind, Direction, uint8_t endpoint, uint8_t* data,
                                uint64_t length, uint64_t* moved) {
  // libusb takes the direction from the endpoint address.
  const auto function =
    kind == TransferKind::Bulk ? &libusb_bulk_transfer : &libusb_interrupt_transfer;
  int count = 0;
  // Unlike controlOnce, this sets moved on failure too, so bytes that arrived before a timeout are
  // still counted. The length must fit in an int.
  const int result =
    function(m_handle, endpoint, data, static_cast<int>(length), &count, g_libusbTimeoutMs);
  *moved = static_cast<uint64_t>(count);
  return mapLibusbError(result);
}

std::unique_ptr<InChannel> DeviceLibUSB::openInChannel(uint8_t endpoint, size_t slots,
                                                       InChannel::Completion completion) {
  return LibusbInChannel::open(m_context, m_handle, endpoint, slots, std::move(completion));
}

}  // namespace Zorvan::Usb
