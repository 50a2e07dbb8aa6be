#include "device_libusb.h"

#include "status.h"
#include "transfer_rules.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace Zorvan::Usb {
namespace {

constexpr unsigned g_timeoutMs = 1000;

void throwLibusbError(int result) { throw std::runtime_error(libusb_error_name(result)); }

}  // namespace

DeviceLibUSB::DeviceLibUSB(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
                           EventHandler handler)
  : AbstractUsbDevice(std::move(handler)),
    m_context(std::move(context)),
    m_handle(handle),
    m_eventPipe(m_context, handle, [this](uint8_t byte) { pushEvent(byte); }),
    m_dataStream(m_context, handle, [this](zorvan_usb_device_event event) { pushEvent(event); }) {
  if (libusb_kernel_driver_active(m_handle, 0) == 1)
    libusb_detach_kernel_driver(m_handle, 0);
  int result = libusb_claim_interface(m_handle, 0);
  if (result != LIBUSB_SUCCESS)
    throwLibusbError(result);
  result = libusb_get_device_descriptor(libusb_get_device(m_handle), &m_descriptor);
  if (result != LIBUSB_SUCCESS) {
    libusb_release_interface(m_handle, 0);
    throwLibusbError(result);
  }

  m_eventPipeSupported = true;
  m_dataStreamMemorySizeMax = Usb::dataStreamMemorySizeMax;
  m_dataStreamRateMax = dataStreamRateMaxFor(m_descriptor.bcdUSB);
}

DeviceLibUSB::~DeviceLibUSB() {
  // Events end first: the caller's callback may not run while the device
  // goes away under it.
  stopEvents();
  m_eventPipe.stop();
  m_dataStream.stop();
  libusb_release_interface(m_handle, 0);
  libusb_close(m_handle);
}

int DeviceLibUSB::deviceDescriptor(void* out, uint64_t) {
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
  writeDescriptorRecord(out, record);
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceLibUSB::maxPacketSize(uint8_t endpoint, uint16_t* size) {
  const int result = libusb_get_max_packet_size(libusb_get_device(m_handle), endpoint);
  if (result == LIBUSB_ERROR_NOT_FOUND)
    return ZORVAN_USB_STATUS_ENDPOINT_NOT_SUPPORTED;
  if (result < 0)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  *size = static_cast<uint16_t>(result);
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceLibUSB::controlTransfer(unsigned direction, unsigned type, unsigned recipient,
                                  uint8_t request, uint16_t value, uint16_t index, void* data,
                                  uint64_t length, uint64_t* transferred) {
  if (length > controlLengthMax)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  const int result = libusb_control_transfer(
    m_handle, requestType(direction, type, recipient), request, value, index,
    static_cast<unsigned char*>(data), static_cast<uint16_t>(length), g_timeoutMs);
  if (result < 0)
    return mapLibusbError(result);
  return controlResult(static_cast<uint64_t>(result), length, transferred);
}

int DeviceLibUSB::transferInPieces(TransferFunction function, uint8_t endpoint, uint8_t* data,
                                   uint64_t length, uint64_t* transferred) {
  return Usb::transferInPieces(data, length, transferred,
                               [&](uint8_t* piece, uint64_t size, uint64_t* moved) {
                                 int count = 0;
                                 const int result = function(m_handle, endpoint, piece,
                                                             static_cast<int>(size), &count,
                                                             g_timeoutMs);
                                 *moved = static_cast<uint64_t>(count);
                                 return mapLibusbError(result);
                               });
}

int DeviceLibUSB::interruptRead(uint8_t endpoint, void* data, uint64_t length,
                                uint64_t* transferred) {
  return transferInPieces(&libusb_interrupt_transfer, endpoint, static_cast<uint8_t*>(data),
                          length, transferred);
}

int DeviceLibUSB::interruptWrite(uint8_t endpoint, const void* data, uint64_t length,
                                 uint64_t* transferred) {
  // libusb takes a non-const buffer for both directions; OUT transfers only
  // read it.
  return transferInPieces(&libusb_interrupt_transfer, endpoint,
                          static_cast<uint8_t*>(const_cast<void*>(data)), length, transferred);
}

int DeviceLibUSB::bulkRead(uint8_t endpoint, void* data, uint64_t length,
                           uint64_t* transferred) {
  return transferInPieces(&libusb_bulk_transfer, endpoint, static_cast<uint8_t*>(data), length,
                          transferred);
}

int DeviceLibUSB::bulkWrite(uint8_t endpoint, const void* data, uint64_t length,
                            uint64_t* transferred) {
  return transferInPieces(&libusb_bulk_transfer, endpoint,
                          static_cast<uint8_t*>(const_cast<void*>(data)), length, transferred);
}

int DeviceLibUSB::enablePipe(uint8_t endpoint) {
  // The pipe itself refuses a second start; the flag only follows it.
  const int result = m_eventPipe.start(endpoint);
  if (result == ZORVAN_USB_STATUS_SUCCESS)
    m_eventPipeActive = true;
  return result;
}

int DeviceLibUSB::disablePipe() {
  m_eventPipe.stop();
  m_eventPipeActive = false;
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceLibUSB::streamStart(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount) {
  const int result = m_dataStream.start(endpoint, bufferSize, bufferCount);
  if (result != ZORVAN_USB_STATUS_SUCCESS)
    return result;
  m_dataStreamActive = true;
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceLibUSB::streamStop() {
  m_dataStream.stop();
  m_dataStreamActive = false;
  if (!removed())
    pushEvent(ZORVAN_USB_DEVICE_EVENT_STREAM_STOPPED);
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceLibUSB::streamLock(void** data, uint64_t* size) { return m_dataStream.lock(data, size); }

int DeviceLibUSB::streamUnlock() { return m_dataStream.unlock(); }

}  // namespace Zorvan::Usb
