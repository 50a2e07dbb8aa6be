// Conversion bodies for AVX: 256-bit floating-point arithmetic over 128-bit
// integer widening (AVX has no 256-bit integer instructions). Product and
// sum are rounded separately, as in the generic body.
#include "kernels/convert.h"

#include <immintrin.h>

namespace Zorvan::M {
namespace {

// The first argument of _mm256_set_m128i is the upper half, so low supplies results 0 to 3 and
// high results 4 to 7. The conversion is signed, which suits the callers: their zero-extended
// samples are at most 65535 and exact in float.
inline __m256 scaleF32(__m128i low, __m128i high, __m256 scale, __m256 offset) {
  const __m256 values = _mm256_cvtepi32_ps(_mm256_set_m128i(high, low));
  return _mm256_add_ps(_mm256_mul_ps(values, scale), offset);
}

inline __m256d scaleF64(__m128i ints, __m256d scale, __m256d offset) {
  return _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(ints), scale), offset);
}

// Reads 16 bytes from an address of any alignment, so callers must have that many bytes left in
// the source.
inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

}  // namespace

void convertU8F32Avx(const uint8_t* src, float* dst, uint64_t count, float scale, float offset) {
  const __m256 s = _mm256_set1_ps(scale), o = _mm256_set1_ps(offset);
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = load(src + i);
    // The widening reads only the lowest four bytes of its operand, so each group of four is
    // shifted down first: a shift by 4 brings samples 4 to 7 to the bottom.
    _mm256_storeu_ps(dst + i, scaleF32(_mm_cvtepu8_epi32(bytes),
                                       _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4)), s, o));
    _mm256_storeu_ps(dst + i + 8, scaleF32(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 8)),
                                           _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 12)), s, o));
  }
  // Up to 15 samples remain: a count of 40 takes two blocks of 16 and leaves 8 for the scalar
  // body.
  convertGeneric(src + i, dst + i, count - i, scale, offset);
}

void convertU16F32Avx(const uint16_t* src, float* dst, uint64_t count, float scale, float offset) {
  const __m256 s = _mm256_set1_ps(scale), o = _mm256_set1_ps(offset);
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i first = load(src + i);
    const __m128i second = load(src + i + 8);
    // The shift counts bytes, not samples, so 8 skips four 16-bit values and exposes the upper
    // half of the register.
    _mm256_storeu_ps(dst + i, scaleF32(_mm_cvtepu16_epi32(first),
                                       _mm_cvtepu16_epi32(_mm_srli_si128(first, 8)), s, o));
    _mm256_storeu_ps(dst + i + 8, scaleF32(_mm_cvtepu16_epi32(second),
                                           _mm_cvtepu16_epi32(_mm_srli_si128(second, 8)), s, o));
  }
  convertGeneric(src + i, dst + i, count - i, scale, offset);
}

void convertU8F64Avx(const uint8_t* src, double* dst, uint64_t count, double scale, double offset) {
  const __m256d s = _mm256_set1_pd(scale), o = _mm256_set1_pd(offset);
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = load(src + i);
    // One 256-bit vector holds four doubles, so the 16 loaded bytes need four stores, each fed by
    // the next four samples.
    _mm256_storeu_pd(dst + i, scaleF64(_mm_cvtepu8_epi32(bytes), s, o));
    _mm256_storeu_pd(dst + i + 4, scaleF64(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4)), s, o));
    _mm256_storeu_pd(dst + i + 8, scaleF64(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), s, o));
    _mm256_storeu_pd(dst + i + 12, scaleF64(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 12)), s, o));
  }
  convertGeneric(src + i, dst + i, count - i, scale, offset);
}

void convertU16F64Avx(const uint16_t* src, double* dst, uint64_t count, double scale, double offset) {
  const __m256d s = _mm256_set1_pd(scale), o = _mm256_set1_pd(offset);
  uint64_t i = 0;
  // The step is 8 because a single 16-byte load holds eight 16-bit samples, which fill two vectors
  // of doubles.
  for (; i + 8 <= count; i += 8) {
    const __m128i words = load(src + i);
    _mm256_storeu_pd(dst + i, scaleF64(_mm_cvtepu16_epi32(words), s, o));
    _mm256_storeu_pd(dst + i + 4, scaleF64(_mm_cvtepu16_epi32(_mm_srli_si128(words, 8)), s, o));
  }
  // At most 7 samples are left; when count is a multiple of 8 this call gets zero and does
  // nothing.
  convertGeneric(src + i, dst + i, count - i, scale, offset);
}

}  // namespace Zorvan::M
