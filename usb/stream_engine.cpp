#include "stream_engine.h"

#include <algorithm>
#include <new>

namespace Zorvan::Usb {

StreamEngine::StreamEngine(InTransport& transport, EventSink sink)
  : m_transport(transport), m_sink(std::move(sink)) {}

StreamEngine::~StreamEngine() { stop(); }

int StreamEngine::start(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount) {
  stop();
  uint16_t packetSize = 0;
  if (m_transport.endpointPacketSize(endpoint, &packetSize) != ZORVAN_USB_STATUS_SUCCESS ||
      packetSize == 0)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  // A buffer below one packet would make every transfer zero bytes long.
  if (bufferSize < packetSize)
    return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
  std::unique_ptr<DataStreamRing> ring;
  try {
    ring = std::make_unique<DataStreamRing>(bufferSize, bufferCount, packetSize);
  } catch (const std::bad_alloc&) {
    return ZORVAN_USB_STATUS_NO_MEMORY;
  }
  std::unique_ptr<InChannel> channel = m_transport.openInChannel(
    endpoint, transferCount,
    [this](size_t slot, InChannel::Outcome outcome, uint64_t actual) {
      transferDone(slot, outcome, actual);
    });
  if (!channel)
    return ZORVAN_USB_STATUS_NO_MEMORY;

  // Completions of the first transfers wait here until all three are out,
  // so the ring sees its submissions in order.
  std::lock_guard lock(m_mutex);
  m_ring = std::move(ring);
  m_channel = std::move(channel);
  m_error = false;
  m_stopping = false;
  m_dataLost = false;
  m_inFlight.fill(false);
  for (size_t slot = 0; slot < transferCount; ++slot) {
    // The transfers after a refused one never go out.
    if (!submitLocked(slot))
      break;
  }
  noteEndedLocked();
  // Before the first completion can report a full buffer; a refused
  // submission has reported its event 5 already.
  m_sink(ZORVAN_USB_DEVICE_EVENT_STREAM_STARTED);
  return ZORVAN_USB_STATUS_SUCCESS;
}

void StreamEngine::stop() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_channel)
      return;
    m_stopping = true;
    cancelInFlightLocked();
  }
  m_channel->waitUntil(m_mutex, m_ended);
  std::lock_guard lock(m_mutex);
  m_channel.reset();
  m_ring.reset();
}

int StreamEngine::lock(void** data, uint64_t* size) {
  return m_ring ? m_ring->lock(data, size) : ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY;
}

int StreamEngine::unlock() { return m_ring ? m_ring->unlock() : ZORVAN_USB_STATUS_UNKNOWN_ERROR; }

bool StreamEngine::submitLocked(size_t slot) {
  const std::optional<DataStreamRing::Target> target = m_ring->nextTarget();
  InChannel::Submission result = InChannel::Submission::Refused;
  if (target) {
    result = m_channel->submit(slot, target->data, target->length);
    if (result == InChannel::Submission::Sent) {
      m_inFlight[slot] = true;
      m_lengths[slot] = target->length;
      return true;
    }
  }
  failLocked(result != InChannel::Submission::Gone);
  return false;
}

void StreamEngine::failLocked(bool report) {
  m_error = true;
  cancelInFlightLocked();
  if (report)
    m_sink(ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR);
}

void StreamEngine::cancelInFlightLocked() {
  for (size_t slot = 0; slot < transferCount; ++slot) {
    if (m_inFlight[slot])
      m_channel->cancel(slot);
  }
}

void StreamEngine::noteEndedLocked() {
  m_ended = std::none_of(m_inFlight.begin(), m_inFlight.end(), [](bool b) { return b; }) ? 1 : 0;
}

void StreamEngine::transferDone(size_t slot, InChannel::Outcome outcome, uint64_t actual) {
  std::lock_guard lock(m_mutex);
  m_inFlight[slot] = false;
  if (outcome == InChannel::Outcome::Completed && actual == m_lengths[slot]) {
    if (!m_dataLost && m_ring->completeOldest())
      m_sink(ZORVAN_USB_DEVICE_EVENT_STREAM_BUFFER_FULL);
    if (!m_stopping && !m_error)
      submitLocked(slot);
  } else {
    // Bytes that never arrived must not reach the consumer. A cancelled
    // transfer was ended on purpose, and a device that went away is
    // reported as removed.
    m_dataLost = true;
    const bool quiet = outcome == InChannel::Outcome::Cancelled ||
                       outcome == InChannel::Outcome::Gone;
    if (!m_error)
      failLocked(!quiet && !m_stopping);
  }
  noteEndedLocked();
}

}  // namespace Zorvan::Usb
