/*
 * Runs zlib's one-shot uncompress and folds its failures into a result of 0.
 */
#include "core/decompress.h"

#include <zlib.h>

namespace Zorvan {

uint64_t decompress(const uint8_t* source, uint64_t sourceLength, uint8_t* destination,
                    uint64_t capacity, uint32_t method) {
  constexpr uint32_t kZlib = 0;
  if (method != kZlib)
    return 0;
  // Goes in as the room available and comes back as the bytes produced.
  uLongf written = capacity;
  if (uncompress(destination, &written, source, sourceLength) != Z_OK)
    return 0;
  return written;
}

}  // namespace Zorvan
