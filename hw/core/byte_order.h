/*
 * Reads and writes 16- and 32-bit fields byte by byte, so neither pointer alignment nor the host's
 * byte order matters. The 32-bit helpers combine two 16-bit halves, low half first.
 */
#pragma once

#include <cstdint>

namespace Zorvan {

// Little-endian fields of device data and chunk trees.

inline uint16_t readLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t readLE32(const uint8_t* p) { return readLE16(p) | uint32_t(readLE16(p + 2)) << 16; }
inline void writeLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void writeLE32(uint8_t* p, uint32_t v) {
  writeLE16(p, static_cast<uint16_t>(v));
  writeLE16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace Zorvan
