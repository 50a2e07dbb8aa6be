/*
 * Shifts arrays of unsigned 8- to 64-bit elements left or right, with one count for the whole
 * array. Each export passes its arguments to shiftLeft or shiftRight, which first ask
 * shiftsEverythingOut whether the count is too large for the C++ operator and otherwise work
 * element by element. No state is kept between calls, and the exports return 0 whatever the count.
 */
#include <zorvan/m.h>

#include <algorithm>
#include <type_traits>

namespace Zorvan::M {
namespace {

// Narrow elements are shifted as 32-bit values, so counts from their width
// up to 31 give 0. A count at or beyond the shifted width (32 or 64) would
// be undefined in C++; it gives 0 as well.
template <class T>
using Shifted = std::conditional_t<(sizeof(T) < 4), uint32_t, T>;

template <class T>
bool shiftsEverythingOut(uint32_t shift) {
  // sizeof counts bytes, so the limit is 32 for u8, u16 and u32, and 64 for u64.
  return shift >= 8 * sizeof(Shifted<T>);
}

template <class T>
void shiftLeft(const T* src, T* dst, uint64_t count, uint32_t shift) {
  if (shiftsEverythingOut<T>(shift)) {
    std::fill_n(dst, count, T{0});
    return;
  }
  // Casting first keeps the shift unsigned; the cast back drops the bits above T: for u8, 0x81 <<
  // 1 is 0x102 and is stored as 0x02.
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = static_cast<T>(static_cast<Shifted<T>>(src[i]) << shift);
}

template <class T>
void shiftRight(const T* src, T* dst, uint64_t count, uint32_t shift) {
  if (shiftsEverythingOut<T>(shift)) {
    std::fill_n(dst, count, T{0});
    return;
  }
  // Zeros come in from the top: for u8, 0x81 >> 1 gives 0x40.
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = static_cast<T>(static_cast<Shifted<T>>(src[i]) >> shift);
}

}  // namespace
}  // namespace Zorvan::M

using Zorvan::M::shiftLeft;
using Zorvan::M::shiftRight;

int zorvan_m_shl_u8(const uint8_t* src, uint8_t* dst, uint64_t count, uint32_t shift) {
  shiftLeft(src, dst, count, shift);
  return 0;
}
int zorvan_m_shl_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint32_t shift) {
  shiftLeft(src, dst, count, shift);
  return 0;
}
int zorvan_m_shl_u32(const uint32_t* src, uint32_t* dst, uint64_t count, uint32_t shift) {
  shiftLeft(src, dst, count, shift);
  return 0;
}
int zorvan_m_shl_u64(const uint64_t* src, uint64_t* dst, uint64_t count, uint32_t shift) {
  shiftLeft(src, dst, count, shift);
  return 0;
}
int zorvan_m_shr_u8(const uint8_t* src, uint8_t* dst, uint64_t count, uint32_t shift) {
  shiftRight(src, dst, count, shift);
  return 0;
}
int zorvan_m_shr_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint32_t shift) {
  shiftRight(src, dst, count, shift);
  return 0;
}
int zorvan_m_shr_u32(const uint32_t* src, uint32_t* dst, uint64_t count, uint32_t shift) {
  shiftRight(src, dst, count, shift);
  return 0;
}
int zorvan_m_shr_u64(const uint64_t* src, uint64_t* dst, uint64_t count, uint32_t shift) {
  shiftRight(src, dst, count, shift);
  return 0;
}
