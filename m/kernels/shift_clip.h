#pragma once

#include <cstdint>

namespace Zorvan::M {

// v = src[i] >> shift; max when v > max, else min when v < min, else v.
// Shifts of 32 and more give v = 0.
template <class T>
void shrClipGeneric(const T* src, T* dst, uint64_t count, uint32_t shift, T min, T max);

}  // namespace Zorvan::M
