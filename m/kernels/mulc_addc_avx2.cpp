// Multiply-add bodies for AVX2 with FMA3: one rounding in every step,
// including the remainder.
#include "kernels/mulc_addc.h"

#include <immintrin.h>

namespace Zorvan::M {

void mulcAddcF32Avx2Fma3(const float* src, float* dst, uint64_t count, float mul, float add) {
  const __m256 m = _mm256_set1_ps(mul), a = _mm256_set1_ps(add);
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(dst + i, _mm256_fmadd_ps(_mm256_loadu_ps(src + i), m, a));
  // Fused like the vector loop, so an element's result does not depend on its position. With a
  // count of 19, vectors cover 0 to 15 and this loop 16 to 18.
  for (; i < count; ++i)
    dst[i] = __builtin_fmaf(src[i], mul, add);
}

void mulcAddcF64Avx2Fma3(const double* src, double* dst, uint64_t count, double mul, double add) {
  const __m256d m = _mm256_set1_pd(mul), a = _mm256_set1_pd(add);
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm256_storeu_pd(dst + i, _mm256_fmadd_pd(_mm256_loadu_pd(src + i), m, a));
  // At most three elements are left here: a count of 7 leaves 4 to 6.
  for (; i < count; ++i)
    dst[i] = __builtin_fma(src[i], mul, add);
}

}  // namespace Zorvan::M
