#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

// One buffer of a BufferPool. state tells who has it: 0 free, 1 being
// filled, 2 full, 3 being read.
struct PoolBuffer {
  explicit PoolBuffer(uint64_t size) : data(size, 0) {}

  std::vector<uint8_t> data;
  std::atomic<uint32_t> state{0};
};

// A fixed ring of equal, zeroed buffers, all allocated at construction and
// bounded together by a share of the machine's memory. One producer thread
// fills them and one consumer thread empties them, handing each buffer over
// through its state alone:
//   producer: claims the buffer at writeIndex (0 -> 1, or finds it at 1),
//             appends at writeOffset; when full sets 2, resets writeOffset
//             and advances writeIndex, wrapping at getCount;
//   consumer: takes the buffer at readIndex from 2 to 3 (anything else: no
//             data yet), copies it out, sets 0 and advances readIndex.
// The pool itself takes no lock; the positions belong to its users.
class BufferPool {
public:
  // Fewer buffers than asked for when they would exceed getMemoryLimit;
  // throws std::runtime_error "hier" when not one buffer can be made.
  BufferPool(uint64_t bufferSize, uint16_t bufferCount);

  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  uint16_t getCount() const { return static_cast<uint16_t>(buffers.size()); }
  // The caller keeps index below getCount.
  PoolBuffer& getBuffer(uint16_t index) { return *buffers[index]; }

  // Bytes all buffers of one pool may take together: an eighth of the
  // physical memory, 64 MiB below 512 MiB or when unknown, at most 256 MiB.
  // Computed once per process, at first use.
  static uint64_t getMemoryLimit();

  uint16_t writeIndex = 0;
  uint64_t writeOffset = 0;
  uint16_t readIndex = 0;

private:
  std::vector<std::unique_ptr<PoolBuffer>> buffers;
};

}  // namespace Zorvan
