/*
 * Turns the calls of an opened device into transport operations that the derived class supplies.
 * Control requests go through controlOnce; the four interrupt and bulk calls meet in transfer and
 * go out through transferPiece. The event pipe and the stream use this object as their transport
 * and push their events into the base class's queue. The active flags are set after a successful
 * start and cleared after a stop.
 */
#include "transport_device.h"

#include "transfer_rules.h"

namespace Zorvan::Usb {

TransportDevice::TransportDevice(EventHandler handler, uint16_t bcdUSB)
  : AbstractUsbDevice(std::move(handler)),
    m_eventPipe(*this, [this](uint8_t byte) { pushEvent(byte); }),
    m_stream(*this, [this](zorvan_usb_device_event event) { pushEvent(event); }) {
  m_eventPipeSupported = true;
  m_dataStreamMemorySizeMax = Usb::dataStreamMemorySizeMax;
  // A bcdUSB of 0x0110 or less gives a rate of 0, so dataStreamSupported() is false even though
  // the memory limit is set.
  m_dataStreamRateMax = dataStreamRateMaxFor(bcdUSB);
}

// Called from this class's own destructor it would come too late: the derived part would be gone,
// and its overrides with it.
void TransportDevice::stopTransfers() {
  // Events end first: the caller's callback may not run while the device
  // goes away under it.
  stopEvents();
  m_eventPipe.stop();
  m_stream.stop();
}

int TransportDevice::deviceDescriptor(void* out, uint64_t) {
  writeDescriptorRecord(out, descriptorRecord());
  return ZORVAN_USB_STATUS_SUCCESS;
}

int TransportDevice::maxPacketSize(uint8_t endpoint, uint16_t* size) {
  return endpointPacketSize(endpoint, size);
}

int TransportDevice::controlTransfer(unsigned direction, unsigned type, unsigned recipient,
                                     uint8_t request, uint16_t value, uint16_t index, void* data,
                                     uint64_t length, uint64_t* transferred) {
  // This check keeps the cast to uint16_t below exact: a length of 0x10000 would otherwise become
  // 0.
  if (length > controlLengthMax)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  uint64_t moved = 0;
  const int status = controlOnce(requestType(direction, type, recipient), request, value, index,
                                 static_cast<uint8_t*>(data), static_cast<uint16_t>(length),
                                 &moved);
  // On failure *transferred is left unwritten, since only controlResult stores the count.
  if (status != ZORVAN_USB_STATUS_SUCCESS)
    return status;
  return controlResult(moved, length, transferred);
}

int TransportDevice::transfer(TransferKind kind, Direction direction, uint8_t endpoint,
                              uint8_t* data, uint64_t length, uint64_t* transferred) {
  return transferInPieces(data, length, transferred,
                          [&](uint8_t* piece, uint64_t size, uint64_t* moved) {
                            // Capturing by reference is enough here, because transferInPieces
                            // makes its last call to the lambda before it returns.
                            return transferPiece(kind, direction, endpoint, piece, size, moved);
                          });
}

// OUT transfers only read the caller's buffer; the pieces take a non-const
// one for both directions.
int TransportDevice::interruptRead(uint8_t endpoint, void* data, uint64_t length,
                                   uint64_t* transferred) {
  return transfer(TransferKind::Interrupt, Direction::In, endpoint, static_cast<uint8_t*>(data),
                  length, transferred);
}

int TransportDevice::interruptWrite(uint8_t endpoint, const void* data, uint64_t length,
                                    uint64_t* transferred) {
  return transfer(TransferKind::Interrupt, Direction::Out, endpoint,
                  static_cast<uint8_t*>(const_cast<void*>(data)), length, transferred);
}

int TransportDevice::bulkRead(uint8_t endpoint, void* data, uint64_t length,
                              uint64_t* transferred) {
  return transfer(TransferKind::Bulk, Direction::In, endpoint, static_cast<uint8_t*>(data), length,
                  transferred);
}

int TransportDevice::bulkWrite(uint8_t endpoint, const void* data, uint64_t length,
                               uint64_t* transferred) {
  return transfer(TransferKind::Bulk, Direction::Out, endpoint,
                  static_cast<uint8_t*>(const_cast<void*>(data)), length, transferred);
}

int TransportDevice::enablePipe(uint8_t endpoint) {
  // The pipe itself refuses a second start; the flag only follows it.
  const int result = m_eventPipe.start(endpoint);
  if (result == ZORVAN_USB_STATUS_SUCCESS)
    m_eventPipeActive = true;
  return result;
}

int TransportDevice::disablePipe() {
  m_eventPipe.stop();
  m_eventPipeActive = false;
  return ZORVAN_USB_STATUS_SUCCESS;
}

int TransportDevice::streamStart(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount) {
  const int result = m_stream.start(endpoint, bufferSize, bufferCount);
  // A failed start leaves the flag as it was rather than clearing it.
  if (result == ZORVAN_USB_STATUS_SUCCESS)
    m_dataStreamActive = true;
  return result;
}

int TransportDevice::streamStop() {
  m_stream.stop();
  m_dataStreamActive = false;
  // Pushed after the engine has stopped, and on every call, whether or not a stream was active;
  // for a removed device markRemoved does the reporting.
  if (!removed())
    pushEvent(ZORVAN_USB_DEVICE_EVENT_STREAM_STOPPED);
  return ZORVAN_USB_STATUS_SUCCESS;
}

int TransportDevice::streamLock(void** data, uint64_t* size) { return m_stream.lock(data, size); }

int TransportDevice::streamUnlock() { return m_stream.unlock(); }

}  // namespace Zorvan::Usb
