// Clip bodies for AVX-512BW: the AVX2 method on 64-byte vectors, with the
// remainder under a mask, so nothing is left to a scalar loop.
#include "kernels/clip.h"

#include <immintrin.h>

namespace Zorvan::M {

void clipU8Avx512Bw(const uint8_t* src, uint8_t* dst, uint64_t count, uint8_t min, uint8_t max) {
  // The intrinsic takes a signed char, but only the bit pattern matters: a bound of 200 is passed
  // as -56 and still compares as 200 in the unsigned max and min.
  const __m512i low = _mm512_set1_epi8(static_cast<char>(min));
  const __m512i high = _mm512_set1_epi8(static_cast<char>(max));
  uint64_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i x = _mm512_loadu_si512(src + i);
    _mm512_storeu_si512(dst + i, _mm512_min_epu8(_mm512_max_epu8(x, low), high));
  }
  if (i < count) {
    // Between 1 and 63 bytes are left here, so the shift stays below 64. With 3 left the mask is
    // binary 111.
    const __mmask64 rest = (uint64_t{1} << (count - i)) - 1;
    const __m512i x = _mm512_maskz_loadu_epi8(rest, src + i);
    // Bytes whose mask bit is clear are not written, so memory past count keeps its contents.
    _mm512_mask_storeu_epi8(dst + i, rest, _mm512_min_epu8(_mm512_max_epu8(x, low), high));
  }
}

void clipU16Avx512Bw(const uint16_t* src, uint16_t* dst, uint64_t count, uint16_t min,
                     uint16_t max) {
  const __m512i low = _mm512_set1_epi16(static_cast<short>(min));
  const __m512i high = _mm512_set1_epi16(static_cast<short>(max));
  uint64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m512i x = _mm512_loadu_si512(src + i);
    _mm512_storeu_si512(dst + i, _mm512_min_epu16(_mm512_max_epu16(x, low), high));
  }
  if (i < count) {
    // One mask bit stands for one 16-bit element, at most 31 here: 5 left gives 0x1F.
    const __mmask32 rest = static_cast<__mmask32>((uint64_t{1} << (count - i)) - 1);
    const __m512i x = _mm512_maskz_loadu_epi16(rest, src + i);
    _mm512_mask_storeu_epi16(dst + i, rest, _mm512_min_epu16(_mm512_max_epu16(x, low), high));
  }
}

}  // namespace Zorvan::M
