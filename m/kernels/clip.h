#pragma once

#include <cstdint>

namespace Zorvan::M {

// dst[i] = src[i] raised to min, then lowered to max: with min above max
// every element becomes max. For floating types both comparisons are false
// for NaN, which passes through.
template <class T>
void clipGeneric(const T* src, T* dst, uint64_t count, T min, T max);

void clipU8Avx2Fma3(const uint8_t* src, uint8_t* dst, uint64_t count, uint8_t min, uint8_t max);
void clipU16Avx2Fma3(const uint16_t* src, uint16_t* dst, uint64_t count, uint16_t min,
                     uint16_t max);
void clipU8Avx512Bw(const uint8_t* src, uint8_t* dst, uint64_t count, uint8_t min, uint8_t max);
void clipU16Avx512Bw(const uint16_t* src, uint16_t* dst, uint64_t count, uint16_t min,
                     uint16_t max);

}  // namespace Zorvan::M
