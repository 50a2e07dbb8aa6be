#include "event_pipe.h"

#include <zorvan/usb.h>

namespace Zorvan::Usb {

EventPipe::EventPipe(InTransport& transport, Sink sink)
  : m_transport(transport), m_sink(std::move(sink)) {}

EventPipe::~EventPipe() { stop(); }

int EventPipe::start(uint8_t endpoint) {
  std::lock_guard lock(m_mutex);
  // Checked here, under the lock, so that of two starts racing each other
  // only one gets a transfer in flight.
  if (m_active)
    return ZORVAN_USB_STATUS_EVENT_PIPE_ACTIVE;
  uint16_t packetSize = 0;
  if (m_transport.endpointPacketSize(endpoint, &packetSize) != ZORVAN_USB_STATUS_SUCCESS)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  // Zero-length transfers complete at once and would be resubmitted for
  // ever, keeping the completion thread busy.
  if (packetSize == 0)
    return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
  std::unique_ptr<InChannel> channel = m_transport.openInChannel(
    endpoint, 1,
    [this](size_t, InChannel::Outcome outcome, uint64_t actual) { transferDone(outcome, actual); });
  if (!channel)
    return ZORVAN_USB_STATUS_NO_MEMORY;
  m_buffer.assign(packetSize, 0);
  if (channel->submit(0, m_buffer.data(), packetSize) != InChannel::Submission::Sent) {
    m_buffer.clear();
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  }
  m_channel = std::move(channel);
  m_stopping = false;
  m_ended = 0;
  m_active = true;
  return ZORVAN_USB_STATUS_SUCCESS;
}

void EventPipe::stop() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_channel) {
      m_active = false;
      return;
    }
    m_stopping = true;
    // Under the lock the completion cannot be resubmitting: either the
    // transfer is in flight and is cancelled here, or its completion is
    // about to run and will see m_stopping.
    if (m_ended == 0)
      m_channel->cancel(0);
  }
  m_channel->waitUntil(m_mutex, m_ended);
  std::lock_guard lock(m_mutex);
  m_channel.reset();
  m_buffer.clear();
  m_active = false;
}

void EventPipe::transferDone(InChannel::Outcome outcome, uint64_t actual) {
  std::lock_guard lock(m_mutex);
  if (outcome == InChannel::Outcome::Completed && !m_stopping) {
    try {
      for (uint64_t i = 0; i < actual; ++i)
        m_sink(m_buffer[i]);
    } catch (...) {
      // Out of memory for the queue: the bytes are lost, the pipe goes on.
    }
    if (m_channel->submit(0, m_buffer.data(), m_buffer.size()) == InChannel::Submission::Sent)
      return;
  }
  m_ended = 1;
}

}  // namespace Zorvan::Usb
