#pragma once

#include "riff/memory_object.h"

#include <vector>

namespace Zorvan::Core::RIFF {

// RIFF content in a buffer that the object owns and grows on demand; it
// starts empty.
class CacheObject : public MemoryObject {
public:
  explicit CacheObject(uint64_t initialCapacity);

  // Grows the buffer (never shrinks it) so that newSize bytes fit.
  void resize(uint64_t newSize) override;
  // Deletes every chunk and empties the content; the buffer stays.
  void clear();

private:
  std::vector<uint8_t> bytes;
};

}  // namespace Zorvan::Core::RIFF
