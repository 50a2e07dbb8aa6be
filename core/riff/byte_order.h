#pragma once

#include <cstdint>

namespace Zorvan::Core::RIFF {

// RIFF stores every number little-endian, whatever the host.
inline uint32_t load32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

inline void store32(uint8_t* bytes, uint32_t value) {
  bytes[0] = uint8_t(value);
  bytes[1] = uint8_t(value >> 8);
  bytes[2] = uint8_t(value >> 16);
  bytes[3] = uint8_t(value >> 24);
}

}  // namespace Zorvan::Core::RIFF
