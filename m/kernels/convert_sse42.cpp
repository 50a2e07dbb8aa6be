// Conversion bodies for SSE4.2 (the SSE4.1 zero extensions do the work).
// Product and sum are rounded separately, as in the generic body.
#include "kernels/convert.h"

#include <immintrin.h>

namespace Zorvan::M {
namespace {

// Multiply and add stay two operations because the callers leave their tails to convertGeneric; a
// fused step here would let a sample's last bit depend on whether it fell in a block.
inline __m128 scaleF32(__m128i ints, __m128 scale, __m128 offset) {
  return _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(ints), scale), offset);
}

// Two doubles from the low two 32-bit lanes.
inline __m128d scaleF64(__m128i ints, __m128d scale, __m128d offset) {
  // The conversion reads lanes 0 and 1 and ignores the rest, so callers shift lanes 2 and 3 down
  // by 8 bytes for the second pair.
  return _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(ints), scale), offset);
}

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

}  // namespace

void convertU8F32Sse42(const uint8_t* src, float* dst, uint64_t count, float scale, float offset) {
  const __m128 s = _mm_set1_ps(scale), o = _mm_set1_ps(offset);
  uint64_t i = 0;
  // One 16-byte load serves four stores. The zero extension reads just the low four bytes, so
  // shifts by 4, 8 and 12 bring the next groups down; sample i + 13 ends up in lane 1 after the
  // shift by 12.
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = load(src + i);
    _mm_storeu_ps(dst + i, scaleF32(_mm_cvtepu8_epi32(bytes), s, o));
    _mm_storeu_ps(dst + i + 4, scaleF32(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4)), s, o));
    _mm_storeu_ps(dst + i + 8, scaleF32(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), s, o));
    _mm_storeu_ps(dst + i + 12, scaleF32(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 12)), s, o));
  }
  // With count 37 the loop stops at i = 32 and 5 samples remain; a count below 16 comes here
  // whole.
  convertGeneric(src + i, dst + i, count - i, scale, offset);
}

void convertU16F32Sse42(const uint16_t* src, float* dst, uint64_t count, float scale, float offset) {
  const __m128 s = _mm_set1_ps(scale), o = _mm_set1_ps(offset);
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i words = load(src + i);
    _mm_storeu_ps(dst + i, scaleF32(_mm_cvtepu16_epi32(words), s, o));
    // The shift counts bytes: 8 bytes are four words, samples i + 4 to i + 7.
    _mm_storeu_ps(dst + i + 4, scaleF32(_mm_cvtepu16_epi32(_mm_srli_si128(words, 8)), s, o));
  }
  convertGeneric(src + i, dst + i, count - i, scale, offset);
}

void convertU8F64Sse42(const uint8_t* src, double* dst, uint64_t count, double scale, double offset) {
  const __m128d s = _mm_set1_pd(scale), o = _mm_set1_pd(offset);
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // Loads 8 bytes, not 16: the loop condition guarantees just eight one-byte samples, and a full
    // load in the last block could run past the end of src.
    const __m128i bytes = _mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(src + i)));
    const __m128i low = _mm_cvtepu8_epi32(bytes);
    const __m128i high = _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4));
    _mm_storeu_pd(dst + i, scaleF64(low, s, o));
    _mm_storeu_pd(dst + i + 2, scaleF64(_mm_srli_si128(low, 8), s, o));
    _mm_storeu_pd(dst + i + 4, scaleF64(high, s, o));
    _mm_storeu_pd(dst + i + 6, scaleF64(_mm_srli_si128(high, 8), s, o));
  }
  convertGeneric(src + i, dst + i, count - i, scale, offset);
}

void convertU16F64Sse42(const uint16_t* src, double* dst, uint64_t count, double scale, double offset) {
  const __m128d s = _mm_set1_pd(scale), o = _mm_set1_pd(offset);
  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // Eight words are 16 bytes, so a full load stays within the block here.
    const __m128i words = load(src + i);
    const __m128i low = _mm_cvtepu16_epi32(words);
    const __m128i high = _mm_cvtepu16_epi32(_mm_srli_si128(words, 8));
    _mm_storeu_pd(dst + i, scaleF64(low, s, o));
    _mm_storeu_pd(dst + i + 2, scaleF64(_mm_srli_si128(low, 8), s, o));
    _mm_storeu_pd(dst + i + 4, scaleF64(high, s, o));
    _mm_storeu_pd(dst + i + 6, scaleF64(_mm_srli_si128(high, 8), s, o));
  }
  convertGeneric(src + i, dst + i, count - i, scale, offset);
}

}  // namespace Zorvan::M
