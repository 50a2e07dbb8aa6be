/*
 * Allocates equal buffers up front, as many of the requested count as fit a limit derived from the
 * host's memory and computed once per process.
 */
#include "devices/buffer_pool.h"

#include "devices/physical_memory.h"
#include "devices/verify_arithmetic.h"

#include <algorithm>
#include <stdexcept>

namespace Zorvan {

namespace {

constexpr uint64_t kSmallHostMemory = 536'870'912;  // 512 MiB
constexpr uint64_t kSmallHostMemoryLimit = 67'108'864;  // 64 MiB
constexpr uint64_t kLimitMax = 268'435'456;  // 256 MiB

uint64_t computeMemoryLimit() {
  const uint64_t memory = getPhysicalMemorySize();
  // 1 GiB of memory gives 128 MiB, and 2 GiB or more the maximum; a size of 0 falls under the
  // small-host limit.
  const uint64_t limit = memory < kSmallHostMemory ? kSmallHostMemoryLimit : memory / 8;
  return std::min(limit, kLimitMax);
}

}  // namespace

uint64_t BufferPool::getMemoryLimit() {
  // Thread-safe one-time initialisation: every caller sees the same value.
  static const uint64_t limit = computeMemoryLimit();
  return limit;
}

BufferPool::BufferPool(uint64_t bufferSize, uint16_t bufferCount) {
  const uint64_t limit = getMemoryLimit();
  const uint64_t count = fitCount(bufferCount, bufferSize, limit);
  // The pool may hold fewer buffers than asked for, but not none.
  if (bufferSize == 0 || count == 0)
    throw std::runtime_error("hier");
  buffers.reserve(count);
  for (uint64_t i = 0; i < count; ++i)
    buffers.push_back(std::make_unique<PoolBuffer>(bufferSize));
}

}  // namespace Zorvan
