#pragma once

#include "riff/object.h"

namespace Zorvan::Core::RIFF {

// RIFF content in a buffer that the caller owns. Read-only objects have
// capacity 0, so every write, move and growth fails and the bytes are never
// touched.
class MemoryObject : public Object {
public:
  // Read-only over size bytes at data.
  MemoryObject(const void* data, uint64_t size);
  // Read-write: size bytes of content already in a buffer of capacity bytes.
  MemoryObject(void* data, uint64_t size, uint64_t capacity);

  void resize(uint64_t newSize) override;
  void read(uint64_t offset, void* buffer, uint64_t length) override;
  void write(uint64_t offset, const void* buffer, uint64_t length) override;
  void move(uint64_t from, uint64_t to, uint64_t length) override;

  uint8_t* data = nullptr;
  uint64_t capacity = 0;

protected:
  // For the cache, which sets its members and parses itself.
  MemoryObject() = default;
};

}  // namespace Zorvan::Core::RIFF
