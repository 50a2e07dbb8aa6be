/*
 * Cuts a continuous run of bytes into buffers of exactly the requested size, although transfers
 * come in whole packets. nextTarget plans a transfer and queues a record of it; completeOldest
 * takes the records back from the front, so transfers must complete in the order they were
 * planned. A buffer goes from Free to Filling, Full, Locked and back to Free, while producer and
 * consumer each keep their own index.
 */
#include "data_stream_ring.h"

#include <zorvan/usb.h>

#include <cstring>
#include <limits>
#include <new>

namespace Zorvan::Usb {

DataStreamRing::DataStreamRing(uint64_t requestedSize, uint64_t bufferCount, uint64_t packetSize)
  : m_requestedSize(requestedSize), m_packetSize(packetSize) {
  m_allocatedSize = requestedSize;
  if (requestedSize % packetSize != 0) {
    // A transfer is a whole number of packets, so the last one into a buffer
    // may run up to one packet past its end.
    if (requestedSize > std::numeric_limits<uint64_t>::max() - packetSize)
      throw std::bad_alloc();
    m_allocatedSize += packetSize;
  }

  m_transferLength = requestedSize;
  // For example, 1200000 bytes with 512-byte packets need 3 pieces of 400000 each, which the
  // rounding below raises to 400384, or 782 packets.
  if (requestedSize > pieceLimit) {
    const uint64_t pieces = requestedSize / pieceLimit + (requestedSize % pieceLimit != 0 ? 1 : 0);
    m_transferLength = requestedSize / pieces;
  }
  if (m_transferLength % packetSize != 0)
    m_transferLength += packetSize - m_transferLength % packetSize;

  if (bufferCount > m_buffers.max_size() || m_allocatedSize > std::numeric_limits<size_t>::max())
    throw std::bad_alloc();
  m_buffers.reserve(bufferCount);
  for (uint64_t i = 0; i < bufferCount; ++i) {
    auto buffer = std::make_unique<Buffer>();
    buffer->data.reset(new uint8_t[m_allocatedSize]);
    m_buffers.push_back(std::move(buffer));
  }
}

bool DataStreamRing::claim(uint64_t index) {
  int expected = Free;
  return m_buffers[index]->state.compare_exchange_strong(expected, Filling);
}

std::optional<DataStreamRing::Target> DataStreamRing::nextTarget() {
  if (m_fillOffset == 0 && !claim(m_writeIndex))
    return std::nullopt;
  Buffer& buffer = *m_buffers[m_writeIndex];
  uint64_t length = m_transferLength;
  // With 1000-byte buffers and 512-byte packets, 1512 bytes are allocated and a transfer is 1024
  // long. At offset 504 it would end at 1528, so it shrinks to 512 and ends at 1016.
  while (m_fillOffset + length > m_allocatedSize)
    length -= m_packetSize;
  const Target target{buffer.data.get() + m_fillOffset, length};

  PendingTransfer record;
  record.length = length;
  const uint64_t filled = m_fillOffset + length;
  if (filled < m_requestedSize) {
    m_pending.push_back(record);
    m_fillOffset = filled;
    return target;
  }

  // The buffer stays filling until this transfer has completed: the
  // consumer must not see it before every byte has arrived.
  record.completes = m_writeIndex;
  // In that example 16 bytes belong to the next buffer. It must be claimed now, since its own
  // filling starts at offset 16 before those bytes are copied in. A ring of one buffer finds
  // itself still Filling here and reports overflow.
  const uint64_t excess = filled - m_requestedSize;
  const uint64_t next = following(m_writeIndex);
  if (excess > 0) {
    if (!claim(next))
      return std::nullopt;
    record.copyDestination = m_buffers[next]->data.get();
    record.copySource = buffer.data.get() + m_requestedSize;
    record.copyLength = excess;
  }
  m_pending.push_back(record);
  m_writeIndex = next;
  m_fillOffset = excess;
  return target;
}

bool DataStreamRing::completeOldest() {
  if (m_pending.empty())
    return false;
  const PendingTransfer record = m_pending.front();
  m_pending.pop_front();
  // The copy comes before the store of Full: after that the consumer may lock and free the buffer,
  // and a new transfer could overwrite the excess.
  if (record.copyLength > 0)
    std::memcpy(record.copyDestination, record.copySource, record.copyLength);
  if (!record.completes)
    return false;
  m_buffers[*record.completes]->state.store(Full);
  return true;
}

int DataStreamRing::lock(void** data, uint64_t* size) {
  if (m_locked)
    return ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY;
  Buffer& buffer = *m_buffers[m_readIndex];
  int expected = Full;
  if (!buffer.state.compare_exchange_strong(expected, Locked))
    return ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY;
  *data = buffer.data.get();
  *size = m_requestedSize;
  m_locked = true;
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DataStreamRing::unlock() {
  if (!m_locked)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  int expected = Locked;
  if (!m_buffers[m_readIndex]->state.compare_exchange_strong(expected, Free))
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  // The read index moves only when a buffer is given back, so buffers are lent in ring order, one
  // at a time.
  m_readIndex = following(m_readIndex);
  m_locked = false;
  return ZORVAN_USB_STATUS_SUCCESS;
}

}  // namespace Zorvan::Usb
