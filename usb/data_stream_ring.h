#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace Zorvan::Usb {

// The buffers a data stream fills, as a ring shared by one producer (the
// transfers, serialised by the stream) and one consumer (lock and unlock).
// They meet only through each buffer's atomic state: a buffer is handed to
// the consumer only once every transfer into it has completed.
class DataStreamRing {
public:
  enum BufferState : int { Free = 0, Filling = 1, Full = 2, Locked = 3 };

  // The largest transfer the ring plans; transfers are cut evenly below it.
  static constexpr uint64_t pieceLimit = 0x80000;

  // Throws std::bad_alloc when the buffers cannot be had (also when their
  // sizes do not fit in memory at all). The caller made sure that
  // requestedSize and bufferCount are not 0 and packetSize is not 0.
  DataStreamRing(uint64_t requestedSize, uint64_t bufferCount, uint64_t packetSize);

  DataStreamRing(const DataStreamRing&) = delete;
  DataStreamRing& operator=(const DataStreamRing&) = delete;

  struct Target {
    uint8_t* data;
    uint64_t length;
  };

  // Producer: where the next transfer goes, recorded as pending; nothing
  // when the buffer it needs has not been given back (overflow).
  std::optional<Target> nextTarget();
  // Producer: the oldest pending transfer has completed with all its bytes.
  // Moves its excess to the next buffer; true when that made a buffer full.
  bool completeOldest();

  // Consumer. 0 with the oldest full buffer, or 1 when none is waiting or
  // one is lent already.
  int lock(void** data, uint64_t* size);
  // 0, or -1 when nothing is lent.
  int unlock();

  uint64_t requestedSize() const { return m_requestedSize; }
  uint64_t allocatedSize() const { return m_allocatedSize; }
  uint64_t transferLength() const { return m_transferLength; }
  size_t pendingTransfers() const { return m_pending.size(); }
  BufferState state(uint64_t index) const {
    return static_cast<BufferState>(m_buffers[index]->state.load());
  }

private:
  struct Buffer {
    std::atomic<int> state{Free};
    std::unique_ptr<uint8_t[]> data;
  };
  struct PendingTransfer {
    // The buffer this transfer completes, or none.
    std::optional<uint64_t> completes;
    uint8_t* copyDestination = nullptr;
    const uint8_t* copySource = nullptr;
    uint64_t copyLength = 0;
    uint64_t length = 0;
  };

  bool claim(uint64_t index);
  uint64_t following(uint64_t index) const { return index + 1 == m_buffers.size() ? 0 : index + 1; }

  const uint64_t m_requestedSize;
  const uint64_t m_packetSize;
  uint64_t m_allocatedSize = 0;
  uint64_t m_transferLength = 0;
  std::vector<std::unique_ptr<Buffer>> m_buffers;

  // Consumer side.
  uint64_t m_readIndex = 0;
  bool m_locked = false;

  // Producer side.
  uint64_t m_writeIndex = 0;
  uint64_t m_fillOffset = 0;
  std::deque<PendingTransfer> m_pending;
};

}  // namespace Zorvan::Usb
