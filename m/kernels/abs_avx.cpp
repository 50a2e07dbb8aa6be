// Compiled for AVX only; used when the "Use AVX" option is on.
#include "kernels/abs.h"

#include <immintrin.h>

namespace Zorvan::M {
namespace {

// Loading 8 lanes from &laneMasks[8 - n] enables the first n lanes. AVX has
// no 256-bit integer compare, so the tail mask comes from memory.
alignas(64) constexpr int32_t laneMasks[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                               0,  0,  0,  0,  0,  0,  0,  0};

__m256i firstLanes32(uint64_t n) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(laneMasks + 8 - n));
}

// A 64-bit lane is enabled by the sign of its upper half, so n doubles
// enable 2n 32-bit lanes.
__m256i firstLanes64(uint64_t n) {
  return firstLanes32(2 * n);
}

}  // namespace

void absF32Avx(const float* src, float* dst, uint64_t count) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(dst + i, _mm256_and_ps(_mm256_loadu_ps(src + i), magnitude));
  if (i < count) {
    // A masked load and store touch nothing beyond count.
    const __m256i mask = firstLanes32(count - i);
    _mm256_maskstore_ps(dst + i, mask, _mm256_and_ps(_mm256_maskload_ps(src + i, mask), magnitude));
  }
}

void absF64Avx(const double* src, double* dst, uint64_t count) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm256_storeu_pd(dst + i, _mm256_and_pd(_mm256_loadu_pd(src + i), magnitude));
  if (i < count) {
    const __m256i mask = firstLanes64(count - i);
    _mm256_maskstore_pd(dst + i, mask, _mm256_and_pd(_mm256_maskload_pd(src + i, mask), magnitude));
  }
}

}  // namespace Zorvan::M
