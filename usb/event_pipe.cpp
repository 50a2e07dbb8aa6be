#include "event_pipe.h"

#include <zorvan/usb.h>

#include <libusb.h>

namespace Zorvan::Usb {

EventPipe::EventPipe(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
                     Sink sink)
  : m_context(std::move(context)), m_handle(handle), m_sink(std::move(sink)) {}

EventPipe::~EventPipe() { stop(); }

int EventPipe::start(uint8_t endpoint) {
  std::lock_guard lock(m_mutex);
  // Checked here, under the lock, so that of two starts racing each other
  // only one gets a transfer in flight.
  if (m_active)
    return ZORVAN_USB_STATUS_EVENT_PIPE_ACTIVE;
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr)
    return ZORVAN_USB_STATUS_NO_MEMORY;
  const int packetSize = libusb_get_max_packet_size(libusb_get_device(m_handle), endpoint);
  if (packetSize < 0) {
    libusb_free_transfer(transfer);
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  }
  if (packetSize == 0) {
    // Zero-length transfers complete at once and would be resubmitted for
    // ever, keeping the event thread busy.
    libusb_free_transfer(transfer);
    return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
  }
  m_buffer.assign(static_cast<size_t>(packetSize), 0);
  libusb_fill_bulk_transfer(transfer, m_handle, endpoint, m_buffer.data(), packetSize,
                            &EventPipe::onTransferDone, this, 0);
  if (libusb_submit_transfer(transfer) != LIBUSB_SUCCESS) {
    libusb_free_transfer(transfer);
    m_buffer.clear();
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  }
  m_transfer = transfer;
  m_stopping = false;
  m_ended = 0;
  m_active = true;
  return ZORVAN_USB_STATUS_SUCCESS;
}

void EventPipe::stop() {
  {
    std::lock_guard lock(m_mutex);
    if (m_transfer != nullptr) {
      m_stopping = true;
      // Under the lock the completion cannot be resubmitting: either the
      // transfer is in flight and is cancelled here, or its completion is
      // about to run and will see m_stopping.
      libusb_cancel_transfer(m_transfer);
    }
  }
  waitUntilEnded();
  std::lock_guard lock(m_mutex);
  m_buffer.clear();
  m_active = false;
}

void EventPipe::waitUntilEnded() { m_context->handleEventsUntil(m_mutex, m_ended); }

void EventPipe::onTransferDone(libusb_transfer* transfer) {
  static_cast<EventPipe*>(transfer->user_data)->transferDone(transfer);
}

void EventPipe::transferDone(libusb_transfer* transfer) {
  std::lock_guard lock(m_mutex);
  if (transfer->status == LIBUSB_TRANSFER_COMPLETED && !m_stopping) {
    try {
      for (int i = 0; i < transfer->actual_length; ++i)
        m_sink(transfer->buffer[i]);
    } catch (...) {
      // Out of memory for the queue: the bytes are lost, the pipe goes on.
    }
    if (libusb_submit_transfer(transfer) == LIBUSB_SUCCESS)
      return;
  }
  libusb_free_transfer(transfer);
  m_transfer = nullptr;
  m_ended = 1;
}

}  // namespace Zorvan::Usb
