/*
 * Builds the chunk tree by parsing; load assigns only after the parse has succeeded, so an
 * exception leaves m_root untouched.
 */
#include "core/eeprom_iff.h"

namespace Zorvan {

EepromIFF::EepromIFF(const uint8_t* bytes, uint32_t length)
    : m_root(IffChunk::parse(bytes, length)) {}

void EepromIFF::load(const uint8_t* bytes, uint32_t length) {
  m_root = IffChunk::parse(bytes, length);
}

}  // namespace Zorvan
