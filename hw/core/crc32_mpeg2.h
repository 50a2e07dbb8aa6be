#pragma once

#include <cstdint>

namespace Zorvan {

// CRC-32/MPEG-2, which guards device data and firmware images: polynomial
// 0x04C11DB7, most significant bit first, initial value 0xFFFFFFFF, no final
// exclusive-or. No bytes give 0xFFFFFFFF.
uint32_t crc32Mpeg2(const uint8_t* bytes, uint32_t length);

}  // namespace Zorvan
