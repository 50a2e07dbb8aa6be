// Clip bodies for AVX2: an unsigned maximum with min, then a minimum with
// max, 32 bytes at a time, which is the generic order for any bounds.
#include "kernels/clip.h"

#include <immintrin.h>

namespace Zorvan::M {

void clipU8Avx2Fma3(const uint8_t* src, uint8_t* dst, uint64_t count, uint8_t min, uint8_t max) {
  const __m256i low = _mm256_set1_epi8(static_cast<char>(min));
  const __m256i high = _mm256_set1_epi8(static_cast<char>(max));
  uint64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_min_epu8(_mm256_max_epu8(x, low), high));
  }
  clipGeneric(src + i, dst + i, count - i, min, max);
}

void clipU16Avx2Fma3(const uint16_t* src, uint16_t* dst, uint64_t count, uint16_t min,
                     uint16_t max) {
  const __m256i low = _mm256_set1_epi16(static_cast<short>(min));
  const __m256i high = _mm256_set1_epi16(static_cast<short>(max));
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_min_epu16(_mm256_max_epu16(x, low), high));
  }
  clipGeneric(src + i, dst + i, count - i, min, max);
}

}  // namespace Zorvan::M
