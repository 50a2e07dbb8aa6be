// Conversion bodies for AVX2 with FMA3: src * scale + offset rounded once,
// in the vector part and in the remainder alike.
#include "kernels/convert.h"

#include <immintrin.h>

namespace Zorvan::M {
namespace {

// Reads exactly 8 bytes at any alignment, enough for eight uint8_t samples; the loops rely on this
// width so that the last block does not read past src.
inline __m128i load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// The integer to float step is exact because the callers pass widened 8-bit or 16-bit samples, at
// most 65535 and so below 2^24; the one rounding is that of the fused step.
inline __m256 fusedF32(__m256i ints, __m256 scale, __m256 offset) {
  return _mm256_fmadd_ps(_mm256_cvtepi32_ps(ints), scale, offset);
}

inline __m256d fusedF64(__m128i ints, __m256d scale, __m256d offset) {
  return _mm256_fmadd_pd(_mm256_cvtepi32_pd(ints), scale, offset);
}

// Uses the fused builtins instead of a plain multiply and add, so a sample gets the same value
// whether it falls in a block or in the tail; otherwise a change of count could change a sample's
// last bit.
template <class Source, class Destination>
inline void fusedRemainder(const Source* src, Destination* dst, uint64_t count, Destination scale,
                           Destination offset) {
  for (uint64_t i = 0; i < count; ++i) {
    if constexpr (sizeof(Destination) == 4)
      dst[i] = __builtin_fmaf(static_cast<float>(src[i]), scale, offset);
    else
      dst[i] = __builtin_fma(static_cast<double>(src[i]), scale, offset);
  }
}

}  // namespace

void convertU8F32Avx2Fma3(const uint8_t* src, float* dst, uint64_t count, float scale, float offset) {
  const __m256 s = _mm256_set1_ps(scale), o = _mm256_set1_ps(offset);
  uint64_t i = 0;
  // With count 45 this loop takes samples 0 to 31, the next one 32 to 39, and fusedRemainder the
  // last 5.
  for (; i + 32 <= count; i += 32) {
    for (int part = 0; part < 32; part += 8)
      _mm256_storeu_ps(dst + i + part, fusedF32(_mm256_cvtepu8_epi32(load64(src + i + part)), s, o));
  }
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(dst + i, fusedF32(_mm256_cvtepu8_epi32(load64(src + i)), s, o));
  fusedRemainder(src + i, dst + i, count - i, scale, offset);
}

void convertU16F32Avx2Fma3(const uint16_t* src, float* dst, uint64_t count, float scale, float offset) {
  const __m256 s = _mm256_set1_ps(scale), o = _mm256_set1_ps(offset);
  uint64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int part = 0; part < 32; part += 8)
      _mm256_storeu_ps(dst + i + part, fusedF32(_mm256_cvtepu16_epi32(load128(src + i + part)), s, o));
  }
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(dst + i, fusedF32(_mm256_cvtepu16_epi32(load128(src + i)), s, o));
  fusedRemainder(src + i, dst + i, count - i, scale, offset);
}

void convertU8F64Avx2Fma3(const uint8_t* src, double* dst, uint64_t count, double scale, double offset) {
  const __m256d s = _mm256_set1_pd(scale), o = _mm256_set1_pd(offset);
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    // Eight widened integers fill one 256-bit register but become two registers of doubles, so
    // each half of ints is converted and stored on its own, four results apart.
    for (int part = 0; part < 16; part += 8) {
      const __m256i ints = _mm256_cvtepu8_epi32(load64(src + i + part));
      _mm256_storeu_pd(dst + i + part, fusedF64(_mm256_castsi256_si128(ints), s, o));
      _mm256_storeu_pd(dst + i + part + 4, fusedF64(_mm256_extracti128_si256(ints, 1), s, o));
    }
  }
  fusedRemainder(src + i, dst + i, count - i, scale, offset);
}

void convertU16F64Avx2Fma3(const uint16_t* src, double* dst, uint64_t count, double scale, double offset) {
  const __m256d s = _mm256_set1_pd(scale), o = _mm256_set1_pd(offset);
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    for (int part = 0; part < 16; part += 8) {
      const __m256i ints = _mm256_cvtepu16_epi32(load128(src + i + part));
      _mm256_storeu_pd(dst + i + part, fusedF64(_mm256_castsi256_si128(ints), s, o));
      _mm256_storeu_pd(dst + i + part + 4, fusedF64(_mm256_extracti128_si256(ints, 1), s, o));
    }
  }
  // The double bodies have no 8-sample step, so up to 15 samples arrive here; with count 30,
  // samples 16 to 29.
  fusedRemainder(src + i, dst + i, count - i, scale, offset);
}

}  // namespace Zorvan::M
