#pragma once

#include <cstdint>

namespace Zorvan::M {

// dst[i] = src[i] * mul + add. The generic and SSE4.2 bodies round the
// product and the sum; the AVX2+FMA3 bodies round once.
void mulcAddcF32Generic(const float* src, float* dst, uint64_t count, float mul, float add);
void mulcAddcF64Generic(const double* src, double* dst, uint64_t count, double mul, double add);
void mulcAddcF32Sse42(const float* src, float* dst, uint64_t count, float mul, float add);
void mulcAddcF64Sse42(const double* src, double* dst, uint64_t count, double mul, double add);
void mulcAddcF32Avx2Fma3(const float* src, float* dst, uint64_t count, float mul, float add);
void mulcAddcF64Avx2Fma3(const double* src, double* dst, uint64_t count, double mul, double add);

}  // namespace Zorvan::M
