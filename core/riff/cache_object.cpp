#include "riff/cache_object.h"

#include <new>

namespace Zorvan::Core::RIFF {

CacheObject::CacheObject(uint64_t initialCapacity) {
  if (initialCapacity > bytes.max_size())
    throw std::bad_alloc();
  bytes.resize(initialCapacity);
  data = bytes.data();
  capacity = initialCapacity;
  parse();
}

void CacheObject::resize(uint64_t newSize) {
  if (bytes.size() < newSize) {
    if (newSize > bytes.max_size())
      throw std::bad_alloc();
    // The vector's own growth policy keeps repeated small growths from
    // copying the content every time.
    bytes.resize(newSize);
    data = bytes.data();
    capacity = newSize;
  }
  MemoryObject::resize(newSize);
}

void CacheObject::clear() {
  root.releaseAllChildren();
  size = 0;
}

}  // namespace Zorvan::Core::RIFF
