#pragma once

#include <cstdint>

namespace Zorvan {

// Whether bit number bit of mask is set; masks have no bits from 64 up.
inline bool hasBit(uint64_t mask, uint32_t bit) { return bit < 64 && ((mask >> bit) & 1) != 0; }

}  // namespace Zorvan
