/*
 * Answers a chunk tree's storage requests straight from a caller's buffer. Reads are bounded by
 * size, the content so far, and writes by capacity, the room there is. Both constructors settle
 * these before parse, which reads the content through this class.
 */
#include "riff/memory_object.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Zorvan::Core::RIFF {
namespace {

bool fits(uint64_t offset, uint64_t length, uint64_t limit) {
  return length <= limit && offset <= limit - length;
}

}  // namespace

MemoryObject::MemoryObject(const void* bytes, uint64_t contentSize)
    // Never written through: capacity 0 refuses every write.
    : data(static_cast<uint8_t*>(const_cast<void*>(bytes))) {
  if (bytes == nullptr && contentSize > 0)
    throw std::invalid_argument("no buffer");
  size = contentSize;
  parse();
}

MemoryObject::MemoryObject(void* bytes, uint64_t contentSize, uint64_t bufferCapacity)
    : data(static_cast<uint8_t*>(bytes)), capacity(bufferCapacity) {
  if ((bytes == nullptr && bufferCapacity > 0) || contentSize > bufferCapacity)
    throw std::invalid_argument("content larger than buffer");
  size = contentSize;
  parse();
}

void MemoryObject::resize(uint64_t newSize) {
  if (newSize > capacity)
    throw std::runtime_error("out of space");
  // Moves no bytes and clears none: after growth the added range holds whatever the buffer held.
  size = newSize;
}

void MemoryObject::read(uint64_t offset, void* buffer, uint64_t length) {
  if (!fits(offset, length, size))
    throw std::runtime_error("invalid read");
  if (length > 0)
    std::memcpy(buffer, data + offset, length);
}

void MemoryObject::write(uint64_t offset, const void* buffer, uint64_t length) {
  if (!fits(offset, length, capacity))
    throw std::runtime_error("invalid write");
  // With length 0 either pointer may be null, which memcpy does not allow.
  if (length > 0)
    std::memcpy(data + offset, buffer, length);
  // Writing 20 bytes at offset 90 into 100 bytes of content makes size 110; a write inside the
  // content leaves it.
  size = std::max(size, offset + length);
}

void MemoryObject::move(uint64_t from, uint64_t to, uint64_t length) {
  if (length == 0)
    return;
  if (!fits(from, length, size))
    throw std::runtime_error("invalid read");
  if (!fits(to, length, capacity))
    throw std::runtime_error("invalid write");
  std::memmove(data + to, data + from, length);
}

}  // namespace Zorvan::Core::RIFF
