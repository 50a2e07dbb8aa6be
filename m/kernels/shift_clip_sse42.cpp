// Shift-and-clamp bodies for SSE4.2: a logical right shift of whole lanes,
// then the unsigned minimum with max and the maximum with min.
#include "kernels/shift_clip.h"

#include <immintrin.h>

namespace Zorvan::M {

void shrClipU8Sse42(const uint8_t* src, uint8_t* dst, uint64_t count, uint32_t shift, uint8_t min,
                    uint8_t max) {
  // There is no 8-bit shift: shift 16-bit lanes and drop the bits that
  // crossed in from the neighbouring byte.
  const __m128i by = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m128i keep = _mm_set1_epi8(static_cast<char>(shift < 8 ? 0xFF >> shift : 0));
  const __m128i low = _mm_set1_epi8(static_cast<char>(min));
  const __m128i high = _mm_set1_epi8(static_cast<char>(max));
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i v = _mm_and_si128(_mm_srl_epi16(x, by), keep);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_max_epu8(_mm_min_epu8(v, high), low));
  }
  shrClipGeneric(src + i, dst + i, count - i, shift, min, max);
}

void shrClipU16Sse42(const uint16_t* src, uint16_t* dst, uint64_t count, uint32_t shift,
                     uint16_t min, uint16_t max) {
  const __m128i by = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m128i low = _mm_set1_epi16(static_cast<short>(min));
  const __m128i high = _mm_set1_epi16(static_cast<short>(max));
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i v = _mm_srl_epi16(x, by);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_max_epu16(_mm_min_epu16(v, high), low));
  }
  shrClipGeneric(src + i, dst + i, count - i, shift, min, max);
}

}  // namespace Zorvan::M
