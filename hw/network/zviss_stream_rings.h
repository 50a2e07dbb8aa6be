#pragma once

#include "devices/buffer_pool.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan::ZVISS {

// The records of a remote stream measurement: one ring of buffers per
// active channel, filled from the server's data messages on the event
// thread and emptied by reading threads. Each buffer is handed over through
// its state word alone (0 free, 1 being filled, 2 full, 3 being read); the
// owner keeps building, clearing and reading from overlapping, so that no
// ring goes away under a reader or a writer.
class StreamRings {
public:
  // Rings per measurement; fewer when the pool's memory limit says so.
  static constexpr uint16_t kRecordsPerRing = 50;

  // No rings; the next build makes them.
  void clear();
  bool isBuilt() const { return m_built; }
  // A ring of records of recordBytes[i] bytes for every channel with a
  // non-zero size; a channel whose ring cannot be made gets none.
  void build(const std::vector<uint64_t>& recordBytes);
  bool hasRing(size_t channel) const {
    return channel < m_rings.size() && m_rings[channel] != nullptr;
  }

  // Appends size bytes to the channel's ring (which must exist), counting
  // the records this completes in completed. False when the buffer to fill
  // next is still full or being read: the ring overflowed, the rest of the
  // bytes are dropped.
  bool append(size_t channel, const uint8_t* data, uint64_t size, uint32_t& completed);

  // Whether every listed channel has a ring whose oldest record is full.
  bool allReady(const std::vector<size_t>& channels);
  // Takes the channel's oldest record (allReady said it is full), copies
  // up to maxBytes from byte offset on into target (unless null) and frees
  // it; returns the bytes copied.
  uint64_t takeRecord(size_t channel, uint8_t* target, uint64_t offset, uint64_t maxBytes);
  // Bytes of one record of the channel; 0 without a ring.
  uint64_t recordBytes(size_t channel);

private:
  std::vector<std::unique_ptr<BufferPool>> m_rings;
  bool m_built = false;
};

}  // namespace Zorvan::ZVISS
