// Shift-and-clamp bodies for AVX2: the SSE4.2 method on 256-bit vectors.
#include "kernels/shift_clip.h"

#include <immintrin.h>

namespace Zorvan::M {

// Both bodies shift each sample right, cap it at max and then raise it to min, so min wins should
// it exceed max. Loads and stores are unaligned, so neither pointer needs alignment, and
// shrClipGeneric finishes the samples that fill no whole vector.
void shrClipU8Avx2Fma3(const uint8_t* src, uint8_t* dst, uint64_t count, uint32_t shift,
                       uint8_t min, uint8_t max) {
  const __m128i by = _mm_cvtsi32_si128(static_cast<int>(shift));
  // The 16-bit shift moves low bits of the upper byte into the lower one. A shift of 3 keeps 0x1F,
  // each byte's own five bits; 8 or more keeps nothing.
  const __m256i keep = _mm256_set1_epi8(static_cast<char>(shift < 8 ? 0xFF >> shift : 0));
  const __m256i low = _mm256_set1_epi8(static_cast<char>(min));
  const __m256i high = _mm256_set1_epi8(static_cast<char>(max));
  uint64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i v = _mm256_and_si256(_mm256_srl_epi16(x, by), keep);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_max_epu8(_mm256_min_epu8(v, high), low));
  }
  shrClipGeneric(src + i, dst + i, count - i, shift, min, max);
}

void shrClipU16Avx2Fma3(const uint16_t* src, uint16_t* dst, uint64_t count, uint32_t shift,
                        uint16_t min, uint16_t max) {
  const __m128i by = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m256i low = _mm256_set1_epi16(static_cast<short>(min));
  const __m256i high = _mm256_set1_epi16(static_cast<short>(max));
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i v = _mm256_srl_epi16(x, by);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_max_epu16(_mm256_min_epu16(v, high), low));
  }
  // At most 15 samples remain here.
  shrClipGeneric(src + i, dst + i, count - i, shift, min, max);
}

}  // namespace Zorvan::M
