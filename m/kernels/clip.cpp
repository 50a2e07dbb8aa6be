/*
 * Limits array elements to a range given by min and max. The 8- and 16-bit exports call through a
 * kernel table slot, while the float and double exports call the scalar template directly.
 */
#include "kernels/clip.h"
#include "kernels/kernel_table.h"

#include <zorvan/m.h>

#include <atomic>

namespace Zorvan::M {

template <class T>
void clipGeneric(const T* src, T* dst, uint64_t count, T min, T max) {
  for (uint64_t i = 0; i < count; ++i) {
    // With min 10 and max 5, a source of 7 is first raised to 10 and then lowered to 5.
    const T y = src[i] < min ? min : src[i];
    dst[i] = y > max ? max : y;
  }
}

template void clipGeneric(const uint8_t*, uint8_t*, uint64_t, uint8_t, uint8_t);
template void clipGeneric(const uint16_t*, uint16_t*, uint64_t, uint16_t, uint16_t);
template void clipGeneric(const float*, float*, uint64_t, float, float);
template void clipGeneric(const double*, double*, uint64_t, double, double);

}  // namespace Zorvan::M

using Zorvan::M::clipGeneric;
using Zorvan::M::g_kernelTable;

void zorvan_m_clip_u8(const uint8_t* src, uint8_t* dst, uint64_t count, uint8_t min, uint8_t max) {
  // The relaxed load makes only the read of the pointer atomic; it orders no other memory access.
  g_kernelTable.clipU8.load(std::memory_order_relaxed)(src, dst, count, min, max);
}
void zorvan_m_clip_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint16_t min, uint16_t max) {
  g_kernelTable.clipU16.load(std::memory_order_relaxed)(src, dst, count, min, max);
}
void zorvan_m_clip_f32(const float* src, float* dst, uint64_t count, float min, float max) {
  clipGeneric(src, dst, count, min, max);
}
void zorvan_m_clip_f64(const double* src, double* dst, uint64_t count, double min, double max) {
  clipGeneric(src, dst, count, min, max);
}
