#include "data_stream.h"

#include <libusb.h>

#include <algorithm>
#include <new>

namespace Zorvan::Usb {

DataStream::DataStream(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
                       EventSink sink)
  : m_context(std::move(context)), m_handle(handle), m_sink(std::move(sink)) {}

DataStream::~DataStream() { stop(); }

int DataStream::start(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount) {
  stop();
  const int packetSize = libusb_get_max_packet_size(libusb_get_device(m_handle), endpoint);
  if (packetSize <= 0)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  // A buffer below one packet would make every transfer zero bytes long.
  if (bufferSize < static_cast<uint64_t>(packetSize))
    return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
  std::unique_ptr<DataStreamRing> ring;
  try {
    ring = std::make_unique<DataStreamRing>(bufferSize, bufferCount,
                                            static_cast<uint64_t>(packetSize));
  } catch (const std::bad_alloc&) {
    return ZORVAN_USB_STATUS_NO_MEMORY;
  }
  std::array<libusb_transfer*, transferCount> transfers{};
  for (libusb_transfer*& transfer : transfers) {
    transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) {
      for (libusb_transfer* allocated : transfers)
        libusb_free_transfer(allocated);
      return ZORVAN_USB_STATUS_NO_MEMORY;
    }
  }

  // Completions of the first transfers wait here until all three are out,
  // so the ring sees its submissions in order.
  std::lock_guard lock(m_mutex);
  m_endpoint = endpoint;
  m_ring = std::move(ring);
  m_error = false;
  m_stopping = false;
  m_dataLost = false;
  m_slots = transfers;
  m_ended = 0;
  for (size_t slot = 0; slot < transferCount; ++slot) {
    if (!submitLocked(slot)) {
      // The transfers after the refused one never went out.
      for (size_t unsent = slot + 1; unsent < transferCount; ++unsent)
        endLocked(unsent);
      break;
    }
  }
  // Before the first completion can report a full buffer; a refused
  // submission has reported its event 5 already.
  m_sink(ZORVAN_USB_DEVICE_EVENT_STREAM_STARTED);
  return ZORVAN_USB_STATUS_SUCCESS;
}

void DataStream::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (libusb_transfer* transfer : m_slots) {
      if (transfer != nullptr)
        libusb_cancel_transfer(transfer);
    }
  }
  m_context->handleEventsUntil(m_mutex, m_ended);
  std::lock_guard lock(m_mutex);
  m_ring.reset();
}

bool DataStream::submitLocked(size_t slot) {
  libusb_transfer* transfer = m_slots[slot];
  const std::optional<DataStreamRing::Target> target = m_ring->nextTarget();
  int result = LIBUSB_ERROR_OVERFLOW;
  if (target) {
    libusb_fill_bulk_transfer(transfer, m_handle, m_endpoint, target->data,
                              static_cast<int>(target->length), &DataStream::onTransferDone, this,
                              0);
    result = libusb_submit_transfer(transfer);
    if (result == LIBUSB_SUCCESS)
      return true;
  }
  // A device that went away ends its stream quietly: the caller hears of
  // the removal instead.
  failLocked(slot, result != LIBUSB_ERROR_NO_DEVICE);
  return false;
}

void DataStream::endLocked(size_t slot) {
  libusb_free_transfer(m_slots[slot]);
  m_slots[slot] = nullptr;
  if (std::all_of(m_slots.begin(), m_slots.end(), [](auto* t) { return t == nullptr; }))
    m_ended = 1;
}

void DataStream::failLocked(size_t slot, bool report) {
  endLocked(slot);
  m_error = true;
  for (libusb_transfer* transfer : m_slots) {
    // A transfer never filled (the rest of a failed start) was never sent.
    if (transfer != nullptr && transfer->dev_handle != nullptr)
      libusb_cancel_transfer(transfer);
  }
  if (report)
    m_sink(ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR);
}

size_t DataStream::slotOf(const libusb_transfer* transfer) const {
  return static_cast<size_t>(std::find(m_slots.begin(), m_slots.end(), transfer) -
                             m_slots.begin());
}

void DataStream::onTransferDone(libusb_transfer* transfer) {
  static_cast<DataStream*>(transfer->user_data)->transferDone(transfer);
}

void DataStream::transferDone(libusb_transfer* transfer) {
  std::lock_guard lock(m_mutex);
  const size_t slot = slotOf(transfer);
  if (transfer->status != LIBUSB_TRANSFER_COMPLETED) {
    m_dataLost = true;
    endLocked(slot);
    return;
  }
  if (transfer->actual_length != transfer->length) {
    // Bytes that never arrived must not reach the consumer.
    m_dataLost = true;
    failLocked(slot, !m_stopping && !m_error);
    return;
  }
  if (!m_dataLost && m_ring->completeOldest())
    m_sink(ZORVAN_USB_DEVICE_EVENT_STREAM_BUFFER_FULL);
  if (m_stopping || m_error)
    endLocked(slot);
  else
    submitLocked(slot);
}

}  // namespace Zorvan::Usb
