#pragma once

#include <cstdint>

namespace Zorvan::M {

// v = src[i] >> shift; max when v > max, else min when v < min, else v.
// Shifts of 32 and more give v = 0. All bodies agree while min <= max.
template <class T>
void shrClipGeneric(const T* src, T* dst, uint64_t count, uint32_t shift, T min, T max);

void shrClipU8Sse42(const uint8_t* src, uint8_t* dst, uint64_t count, uint32_t shift, uint8_t min,
                    uint8_t max);
void shrClipU8Avx2Fma3(const uint8_t* src, uint8_t* dst, uint64_t count, uint32_t shift,
                       uint8_t min, uint8_t max);
void shrClipU16Sse42(const uint16_t* src, uint16_t* dst, uint64_t count, uint32_t shift,
                     uint16_t min, uint16_t max);
void shrClipU16Avx2Fma3(const uint16_t* src, uint16_t* dst, uint64_t count, uint32_t shift,
                        uint16_t min, uint16_t max);

}  // namespace Zorvan::M
