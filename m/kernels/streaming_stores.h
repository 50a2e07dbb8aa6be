#pragma once
// When a vector body writes with streaming (non-temporal) stores.
//
// Included by the kernel translation units only; the helpers have internal
// linkage so that no copy compiled for one instruction set can stand in for
// another's.

#include <immintrin.h>

#include <cstdint>

namespace Zorvan::M {
namespace {

// Output this large cannot stay in the caches anyway; writing it around them
// saves reading every destination line before it is overwritten: a third of
// the memory traffic of a de-interleave. (Widening conversions measured
// slower with streaming stores, so they keep ordinary ones.)
constexpr int64_t streamingBytes = int64_t(8) << 20;

// For count samples a de-interleave splits into Channels arrays: the number
// of samples (whole frames) to write before the destinations reach the streaming stores' alignment, or -1 when the
// output is too small or the arrays cannot all be aligned together.
template <int Channels, int Alignment, class T>
int64_t streamingStart(T* const* dst, int64_t count) {
  if (count < streamingBytes / static_cast<int64_t>(sizeof(T)))
    return -1;
  const uintptr_t phase = reinterpret_cast<uintptr_t>(dst[0]) % Alignment;
  if (phase % sizeof(T) != 0)
    return -1;
  for (int k = 1; k < Channels; ++k) {
    if (reinterpret_cast<uintptr_t>(dst[k]) % Alignment != phase)
      return -1;
  }
  const int64_t frames = static_cast<int64_t>((Alignment - phase) % Alignment / sizeof(T));
  return frames * Channels;
}

// One vector store, streaming or not; streaming stores need the vector's
// alignment. The overloads exist for the instruction sets the including
// translation unit is built for.
template <bool Streaming>
inline void storeVector(void* p, __m128i v) {
  if constexpr (Streaming)
    _mm_stream_si128(static_cast<__m128i*>(p), v);
  else
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
#ifdef __AVX__
template <bool Streaming>
inline void storeVector(void* p, __m256i v) {
  if constexpr (Streaming)
    _mm256_stream_si256(static_cast<__m256i*>(p), v);
  else
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
#endif
#ifdef __AVX512F__
template <bool Streaming>
inline void storeVector(void* p, __m512i v) {
  if constexpr (Streaming)
    _mm512_stream_si512(static_cast<__m512i*>(p), v);
  else
    _mm512_storeu_si512(p, v);
}
#endif

// Runs a body in three parts over elements [0, count): with streaming
// (start from streamingStart, not negative), scalar(0, start) writes up to
// the alignment, blocks.template operator()<true>(start) writes whole
// blocks with streaming stores and returns where it stopped, and
// scalar(stop, count) writes the rest. Without streaming (start -1),
// blocks.template operator()<false>(0) and the scalar rest.
template <class Blocks, class Scalar>
inline void inThreeParts(int64_t start, int64_t count, const Blocks& blocks, const Scalar& scalar) {
  int64_t stop;
  if (start >= 0) {
    scalar(int64_t(0), start);
    stop = blocks.template operator()<true>(start);
    _mm_sfence();  // streaming stores are weakly ordered
  } else {
    stop = blocks.template operator()<false>(int64_t(0));
  }
  scalar(stop, count);
}

}  // namespace
}  // namespace Zorvan::M
