// Multiply-add bodies for SSE4.2; the product and the sum are rounded
// separately, as in the generic body.
#include "kernels/mulc_addc.h"

#include <immintrin.h>

namespace Zorvan::M {

void mulcAddcF32Sse42(const float* src, float* dst, uint64_t count, float mul, float add) {
  const __m128 m = _mm_set1_ps(mul), a = _mm_set1_ps(add);
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm_storeu_ps(dst + i, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(src + i), m), a));
  mulcAddcF32Generic(src + i, dst + i, count - i, mul, add);
}

void mulcAddcF64Sse42(const double* src, double* dst, uint64_t count, double mul, double add) {
  const __m128d m = _mm_set1_pd(mul), a = _mm_set1_pd(add);
  uint64_t i = 0;
  for (; i + 2 <= count; i += 2)
    _mm_storeu_pd(dst + i, _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(src + i), m), a));
  mulcAddcF64Generic(src + i, dst + i, count - i, mul, add);
}

}  // namespace Zorvan::M
