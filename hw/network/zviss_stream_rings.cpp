/*
 * Moves measurement records from a writer to readers through one ring of buffers per channel.
 * append takes the buffer at writeIndex from free through filling to full, and takeRecord takes
 * the one at readIndex from full through reading back to free, so records leave in the order they
 * came. Both use the ring without a null test, so callers must check hasRing or allReady first.
 */
#include "network/zviss_stream_rings.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace Zorvan::ZVISS {

namespace {

enum RingBufferState : uint32_t { RingFree = 0, RingFilling = 1, RingFull = 2, RingReading = 3 };

// Wraps at the pool's real count: with 50 buffers, 49 is followed by 0.
uint16_t nextRingIndex(const BufferPool& pool, uint16_t index) {
  return static_cast<uint16_t>(index + 1 == pool.getCount() ? 0 : index + 1);
}

}  // namespace

void StreamRings::clear() {
  m_rings.clear();
  m_built = false;
}

void StreamRings::build(const std::vector<uint64_t>& recordBytes) {
  m_rings.clear();
  m_rings.reserve(recordBytes.size());
  for (const uint64_t bytes : recordBytes) {
    std::unique_ptr<BufferPool> ring;
    if (bytes != 0) {
      try {
        ring = std::make_unique<BufferPool>(bytes, kRecordsPerRing);
      } catch (const std::exception&) {
        // Too large for even one buffer: this channel's data is dropped.
      }
    }
    // A null entry is stored as well, so that positions in m_rings stay equal to channel numbers.
    m_rings.push_back(std::move(ring));
  }
  m_built = true;
}

bool StreamRings::append(size_t channel, const uint8_t* data, uint64_t size,
                         uint32_t& completed) {
  BufferPool& ring = *m_rings[channel];
  while (size > 0) {
    PoolBuffer& buffer = ring.getBuffer(ring.writeIndex);
    uint32_t state = buffer.state.load(std::memory_order_acquire);
    // A buffer already in the filling state was left part full by an earlier append and is simply
    // continued.
    if (state != RingFilling) {
      state = RingFree;
      if (!buffer.state.compare_exchange_strong(state, RingFilling, std::memory_order_acq_rel))
        return false;
    }
    // With records of 100 bytes, writeOffset 80 and 150 bytes to add, the pieces are 20, 100 and
    // 30; completed grows by 2 and writeOffset ends at 30.
    const uint64_t room = buffer.data.size() - ring.writeOffset;
    const uint64_t piece = std::min(size, room);
    std::memcpy(buffer.data.data() + ring.writeOffset, data, piece);
    ring.writeOffset += piece;
    data += piece;
    size -= piece;
    if (ring.writeOffset == buffer.data.size()) {
      // The release half publishes the copied bytes before a reader can see the buffer as full.
      buffer.state.exchange(RingFull, std::memory_order_acq_rel);
      ring.writeOffset = 0;
      ring.writeIndex = nextRingIndex(ring, ring.writeIndex);
      ++completed;
    }
  }
  return true;
}

bool StreamRings::allReady(const std::vector<size_t>& channels) {
  return std::all_of(channels.begin(), channels.end(), [this](size_t channel) {
    if (!hasRing(channel))
      return false;
    BufferPool& ring = *m_rings[channel];
    return ring.getBuffer(ring.readIndex).state.load(std::memory_order_acquire) == RingFull;
  });
}

uint64_t StreamRings::takeRecord(size_t channel, uint8_t* target, uint64_t offset,
                                 uint64_t maxBytes) {
  BufferPool& ring = *m_rings[channel];
  PoolBuffer& buffer = ring.getBuffer(ring.readIndex);
  uint32_t expected = RingFull;
  if (!buffer.state.compare_exchange_strong(expected, RingReading, std::memory_order_acq_rel))
    return 0;
  const uint64_t held = buffer.data.size();
  // The comparison keeps held - offset from wrapping below zero. A record of 100 bytes read from
  // offset 80 gives at most 20, and from offset 100 gives 0, yet is freed all the same.
  const uint64_t bytes = offset < held ? std::min(maxBytes, held - offset) : 0;
  if (target != nullptr && bytes != 0)
    std::memcpy(target, buffer.data.data() + offset, bytes);
  // Freed only after the copy, since append may overwrite the buffer from here on.
  buffer.state.exchange(RingFree, std::memory_order_acq_rel);
  ring.readIndex = nextRingIndex(ring, ring.readIndex);
  return bytes;
}

uint64_t StreamRings::recordBytes(size_t channel) {
  return hasRing(channel) ? m_rings[channel]->getBuffer(0).data.size() : 0;
}

}  // namespace Zorvan::ZVISS
