// Conversion bodies for AVX-512F: src * scale + offset rounded once. The
// last partial block is widened from a zero-padded copy and written with a
// masked store, so the remainder is fused like the rest.
#include "kernels/convert.h"

// GCC 12 warns about the deliberately undefined vectors inside its own
// AVX-512 conversion intrinsics; clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace Zorvan::M {
namespace {

// Sixteen samples widened to 32-bit integers.
inline __m512i widen(const uint8_t* p) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(static_cast<const __m128i*>(static_cast<const void*>(p))));
}
inline __m512i widen(const uint16_t* p) {
  return _mm512_cvtepu16_epi32(_mm256_loadu_si256(static_cast<const __m256i*>(static_cast<const void*>(p))));
}

template <class Source>
inline __m512i widenPartial(const Source* p, uint64_t n) {
  Source padded[16] = {};
  for (uint64_t j = 0; j < n; ++j)
    padded[j] = p[j];
  return widen(padded);
}

template <class Source>
void toF32(const Source* src, float* dst, uint64_t count, float scale, float offset) {
  const __m512 s = _mm512_set1_ps(scale), o = _mm512_set1_ps(offset);
  auto fused = [&](__m512i ints) { return _mm512_fmadd_ps(_mm512_cvtepi32_ps(ints), s, o); };
  uint64_t i = 0;
  for (; i + 64 <= count; i += 64) {
    for (int part = 0; part < 64; part += 16)
      _mm512_storeu_ps(dst + i + part, fused(widen(src + i + part)));
  }
  for (; i + 16 <= count; i += 16)
    _mm512_storeu_ps(dst + i, fused(widen(src + i)));
  if (i < count) {
    const uint64_t n = count - i;
    _mm512_mask_storeu_ps(dst + i, static_cast<__mmask16>((1u << n) - 1), fused(widenPartial(src + i, n)));
  }
}

template <class Source>
void toF64(const Source* src, double* dst, uint64_t count, double scale, double offset) {
  const __m512d s = _mm512_set1_pd(scale), o = _mm512_set1_pd(offset);
  auto fused = [&](__m256i ints) { return _mm512_fmadd_pd(_mm512_cvtepi32_pd(ints), s, o); };
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512i ints = widen(src + i);
    _mm512_storeu_pd(dst + i, fused(_mm512_castsi512_si256(ints)));
    _mm512_storeu_pd(dst + i + 8, fused(_mm512_extracti64x4_epi64(ints, 1)));
  }
  if (i < count) {
    const uint64_t n = count - i;
    const unsigned mask = (1u << n) - 1;
    const __m512i ints = widenPartial(src + i, n);
    _mm512_mask_storeu_pd(dst + i, static_cast<__mmask8>(mask), fused(_mm512_castsi512_si256(ints)));
    _mm512_mask_storeu_pd(dst + i + 8, static_cast<__mmask8>(mask >> 8),
                          fused(_mm512_extracti64x4_epi64(ints, 1)));
  }
}

}  // namespace

void convertU8F32Avx512(const uint8_t* src, float* dst, uint64_t count, float scale, float offset) {
  toF32(src, dst, count, scale, offset);
}
void convertU16F32Avx512(const uint16_t* src, float* dst, uint64_t count, float scale, float offset) {
  toF32(src, dst, count, scale, offset);
}
void convertU8F64Avx512(const uint8_t* src, double* dst, uint64_t count, double scale, double offset) {
  toF64(src, dst, count, scale, offset);
}
void convertU16F64Avx512(const uint16_t* src, double* dst, uint64_t count, double scale, double offset) {
  toF64(src, dst, count, scale, offset);
}

}  // namespace Zorvan::M
