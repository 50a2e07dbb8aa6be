/*
 * Wraps the C calls of libzorvan-usb in an object that owns one open device handle and turns
 * failed statuses into exceptions. Control requests go through helpers that fix direction, type
 * and recipient and meet in controlTransfer; the other transfers, the event pipe and the data
 * stream calls pass straight to the library with the same handle. Device events travel the
 * opposite way, through a static callback that raises the deviceEvent signal. Stream data is
 * reached through BufferLock once a stream has been started, and the lock's lifetime bounds the
 * access.
 */
#include "usb/usb_io.h"

namespace Zorvan {
namespace {

// The fields of a control transfer's request type.
namespace UsbRequestField {
// Passed as separate numbers, not packed into the request-type byte of the USB setup packet: a
// class IN request to an interface is 1, 1, 1 here and 0xA1 in that byte.
constexpr unsigned Out = 0;
constexpr unsigned In = 1;
constexpr unsigned Standard = 0;
constexpr unsigned Class = 1;
constexpr unsigned Vendor = 2;
constexpr unsigned Device = 0;
constexpr unsigned Interface = 1;
}  // namespace UsbRequestField

}  // namespace

// The text is built here, so what() only hands out a pointer that lives as long as the exception.
ZorvanUSBStatusError::ZorvanUSBStatusError(int status)
    : m_message(std::string("USB Error: ") + zorvan_usb_get_status_str(status)) {}

void checkUsbStatus(int status) {
  if (status != ZORVAN_USB_STATUS_SUCCESS)
    throw ZorvanUSBStatusError(status);
}

USBIO::USBIO(const zorvan_usb_device_list_item* item) {
  // All members are constructed before this body runs, so an event arriving during the open
  // already finds a usable deviceEvent signal.
  checkUsbStatus(zorvan_usb_open(item, &USBIO::onDeviceEvent, this, &m_handle));
  const int status = zorvan_usb_get_device_descriptor(m_handle, &m_descriptor, sizeof m_descriptor);
  // A throwing constructor skips the destructor, so the handle must be closed by hand first; a
  // plain checkUsbStatus here would leak it.
  if (status != ZORVAN_USB_STATUS_SUCCESS) {
    zorvan_usb_close(m_handle);
    m_handle = nullptr;
    throw ZorvanUSBStatusError(status);
  }
}

// The device goes first: once the close has returned no event is delivered,
// so the signal can go after it.
USBIO::~USBIO() {
  if (m_handle != nullptr)
    zorvan_usb_close(m_handle);
}

void USBIO::onDeviceEvent(zorvan_usb_device_event event, void* usbio) {
  try {
    // The cast relies on the constructor having registered this as the user pointer. A slot that
    // throws ends the signal call, so slots after it miss that event.
    static_cast<USBIO*>(usbio)->deviceEvent(event);
  } catch (...) {
    // An event thread of libzorvan-usb has nobody to report to.
  }
}

void USBIO::controlTransfer(unsigned direction, unsigned type, unsigned recipient,
                            uint8_t request, uint16_t value, uint16_t index, void* data,
                            uint64_t length) {
  checkUsbStatus(zorvan_usb_control_transfer(m_handle, direction, type, recipient, request, value,
                                             index, data, length));
}

// Class requests address an interface, whereas the standard and vendor helpers address the device
// as a whole.
void USBIO::controlInClass(uint8_t request, uint16_t value, uint16_t index, void* data,
                           uint64_t length) {
  controlTransfer(UsbRequestField::In, UsbRequestField::Class, UsbRequestField::Interface, request,
                  value, index, data, length);
}

void USBIO::controlOutClass(uint8_t request, uint16_t value, uint16_t index, void* data,
                            uint64_t length) {
  controlTransfer(UsbRequestField::Out, UsbRequestField::Class, UsbRequestField::Interface, request,
                  value, index, data, length);
}

void USBIO::controlInStandard(uint8_t request, uint16_t value, uint16_t index, void* data,
                              uint64_t length) {
  controlTransfer(UsbRequestField::In, UsbRequestField::Standard, UsbRequestField::Device, request,
                  value, index, data, length);
}

void USBIO::controlInVendor(uint8_t request, uint16_t value, uint16_t index, void* data,
                            uint64_t length) {
  controlTransfer(UsbRequestField::In, UsbRequestField::Vendor, UsbRequestField::Device, request,
                  value, index, data, length);
}

void USBIO::controlOutVendor(uint8_t request, uint16_t value, uint16_t index, void* data,
                             uint64_t length) {
  controlTransfer(UsbRequestField::Out, UsbRequestField::Vendor, UsbRequestField::Device, request,
                  value, index, data, length);
}

void USBIO::interruptRead(uint8_t endpoint, void* data, uint64_t length) {
  checkUsbStatus(zorvan_usb_interrupt_read(m_handle, endpoint, data, length));
}

void USBIO::interruptWrite(uint8_t endpoint, const void* data, uint64_t length) {
  checkUsbStatus(zorvan_usb_interrupt_write(m_handle, endpoint, data, length));
}

void USBIO::bulkRead(uint8_t endpoint, void* data, uint64_t length) {
  checkUsbStatus(zorvan_usb_bulk_read(m_handle, endpoint, data, length));
}

void USBIO::bulkWrite(uint8_t endpoint, const void* data, uint64_t length) {
  checkUsbStatus(zorvan_usb_bulk_write(m_handle, endpoint, data, length));
}

void USBIO::enablePipe(uint8_t endpoint) {
  checkUsbStatus(zorvan_usb_event_pipe_enable(m_handle, endpoint));
}

void USBIO::disablePipe() { checkUsbStatus(zorvan_usb_event_pipe_disable(m_handle)); }

uint64_t USBIO::dataStreamMemorySizeMax() {
  uint64_t size = 0;
  checkUsbStatus(zorvan_usb_data_stream_memory_size_max(m_handle, &size));
  return size;
}

double USBIO::dataStreamRateMax() {
  uint64_t rate = 0;
  checkUsbStatus(zorvan_usb_data_stream_rate_max(m_handle, &rate));
  // The conversion is exact for rates up to 2^53.
  return static_cast<double>(rate);
}

void USBIO::dataStreamStart(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount) {
  checkUsbStatus(zorvan_usb_data_stream_start(m_handle, endpoint, bufferSize, bufferCount));
}

void USBIO::dataStreamStop() { checkUsbStatus(zorvan_usb_data_stream_stop(m_handle)); }

uint16_t USBIO::getMaxPacketSize(uint8_t endpoint) {
  uint16_t size = 0;
  checkUsbStatus(zorvan_usb_get_max_packet_size(m_handle, endpoint, &size));
  return size;
}

USBIO::BufferLock::BufferLock(USBIO& usbio) : m_usbio(&usbio) {
  checkUsbStatus(zorvan_usb_data_stream_buffer_lock(usbio.m_handle, &m_data, &m_size));
}

// The unlock status is dropped because a destructor must not throw. m_usbio is a plain pointer, so
// the USBIO has to outlive the lock.
USBIO::BufferLock::~BufferLock() { zorvan_usb_data_stream_buffer_unlock(m_usbio->m_handle); }

}  // namespace Zorvan
