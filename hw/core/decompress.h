#pragma once

#include <cstdint>

namespace Zorvan {

// Inflates embedded images. Method 0 is a zlib stream; the result is the
// number of bytes written, 0 for another method, corrupt or incomplete data
// or output that does not fit the capacity.
uint64_t decompress(const uint8_t* source, uint64_t sourceLength, uint8_t* destination,
                    uint64_t capacity, uint32_t method);

}  // namespace Zorvan
