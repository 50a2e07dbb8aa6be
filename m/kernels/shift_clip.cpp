/*
 * Shifts u8 and u16 samples right and clips them to a range: the plain loop is instantiated here
 * for both widths, while the exports pass their arguments to callSlot with the matching entry of
 * g_kernelTable.
 */
#include "kernels/kernel_table.h"
#include "kernels/shift_clip.h"

#include <zorvan/m.h>

namespace Zorvan::M {

template <class T>
void shrClipGeneric(const T* src, T* dst, uint64_t count, uint32_t shift, T min, T max) {
  for (uint64_t i = 0; i < count; ++i) {
    // Shifting by 32 or more is undefined in C++; the 0 used instead is still clipped, so it
    // becomes min when min is above 0.
    const uint32_t v = shift < 32 ? static_cast<uint32_t>(src[i]) >> shift : 0;
    dst[i] = v > max ? max : (v < min ? min : static_cast<T>(v));
  }
}

template void shrClipGeneric(const uint8_t*, uint8_t*, uint64_t, uint32_t, uint8_t, uint8_t);
template void shrClipGeneric(const uint16_t*, uint16_t*, uint64_t, uint32_t, uint16_t, uint16_t);

}  // namespace Zorvan::M

using namespace Zorvan::M;

int zorvan_m_shr_clip_u8(const uint8_t* src, uint8_t* dst, uint64_t count, uint32_t shift,
                         uint8_t min, uint8_t max) {
  return callSlot(g_kernelTable.shrClipU8, src, dst, count, shift, min, max);
}

int zorvan_m_shr_clip_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint32_t shift,
                          uint16_t min, uint16_t max) {
  return callSlot(g_kernelTable.shrClipU16, src, dst, count, shift, min, max);
}
