// SSE4.2 bodies of the minimum/maximum and of the double sums; this file
// alone is compiled for SSE4.2.
#include "reduce_vectors.h"

#include <immintrin.h>

namespace Zorvan::M {
namespace {

// Supplies the 128-bit bodies of the reductions. Each struct describes one sample type to the
// shared minmaxVectors template: its vector type, the samples per vector, and how to load, store
// and compare them; the minmaxSse42 overloads only choose the struct. The double sums bypass these
// structs and share pairwiseLanes, which fixes the order of additions because rounding makes the
// result depend on it. Callers check the option flag first, as minmaxBody does.
struct I16 {
  using T = int16_t;
  using V = __m128i;
  static constexpr int lanes = 8;
  static V load(const T* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(T* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V min(V a, V b) { return _mm_min_epi16(a, b); }
  static V max(V a, V b) { return _mm_max_epi16(a, b); }
};

struct U8 {
  using T = uint8_t;
  using V = __m128i;
  static constexpr int lanes = 16;
  // Unaligned access, so a block may start at any sample.
  static V load(const T* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(T* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V min(V a, V b) { return _mm_min_epu8(a, b); }
  static V max(V a, V b) { return _mm_max_epu8(a, b); }
};

struct U16 {
  using T = uint16_t;
  using V = __m128i;
  static constexpr int lanes = 8;
  static V load(const T* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(T* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  // The compare must be unsigned: as a signed lane 40000 would read as -25536 and rank below 0.
  static V min(V a, V b) { return _mm_min_epu16(a, b); }
  static V max(V a, V b) { return _mm_max_epu16(a, b); }
};

struct F32 {
  using T = float;
  using V = __m128;
  static constexpr int lanes = 4;
  static V load(const T* p) { return _mm_loadu_ps(p); }
  static void store(T* p, V v) { _mm_storeu_ps(p, v); }
  // If either operand is NaN, or both are zeros, the instruction returns b, so swapping the
  // operands can change the result.
  static V min(V a, V b) { return _mm_min_ps(a, b); }
  static V max(V a, V b) { return _mm_max_ps(a, b); }
};

struct F64 {
  using T = double;
  using V = __m128d;
  static constexpr int lanes = 2;
  static V load(const T* p) { return _mm_loadu_pd(p); }
  static void store(T* p, V v) { _mm_storeu_pd(p, v); }
  static V min(V a, V b) { return _mm_min_pd(a, b); }
  static V max(V a, V b) { return _mm_max_pd(a, b); }
};

// Lane 0 adds the samples of even index, lane 1 those of odd index; an odd
// last sample goes to the caller's previous value.
template <bool squared>
double pairwiseLanes(const double* data, uint64_t count, double previous) {
  // With count 5, whole is 4: lane 0 adds samples 0 and 2, lane 1 adds samples 1 and 3, and sample
  // 4 is left for the tail.
  const uint64_t whole = count - count % 2;
  __m128d lanes = _mm_setzero_pd();
  for (uint64_t i = 0; i < whole; i += 2) {
    __m128d v = _mm_loadu_pd(data + i);
    if constexpr (squared)
      v = _mm_mul_pd(v, v);
    lanes = _mm_add_pd(lanes, v);
  }
  double tail = previous;
  if (whole < count) {
    const double last = data[whole];
    tail = (squared ? last * last : last) + previous;
  }
  double sums[2];
  _mm_storeu_pd(sums, lanes);
  // The previous value joins last, through the tail: samples 1 to 5 with previous 10 give lanes 4
  // and 6, tail 15 and result 25. Regrouping these additions could change the last bits.
  return (sums[1] + sums[0]) + tail;
}

}  // namespace

Extremes<int16_t> minmaxSse42(const int16_t* data, uint64_t count) {
  return minmaxVectors<I16>(data, count);
}
Extremes<uint8_t> minmaxSse42(const uint8_t* data, uint64_t count) {
  return minmaxVectors<U8>(data, count);
}
Extremes<uint16_t> minmaxSse42(const uint16_t* data, uint64_t count) {
  return minmaxVectors<U16>(data, count);
}
Extremes<float> minmaxSse42(const float* data, uint64_t count) {
  return minmaxVectors<F32>(data, count);
}
Extremes<double> minmaxSse42(const double* data, uint64_t count) {
  return minmaxVectors<F64>(data, count);
}

// A long block can be summed in pieces by passing each result on as previous, though the rounding
// may then differ from a single call.
double sumSse42(const double* data, uint64_t count, double previous) {
  return pairwiseLanes<false>(data, count, previous);
}
// Only the samples are squared, not previous: 3 and 4 with previous 1 give 26.
double squareSumSse42(const double* data, uint64_t count, double previous) {
  return pairwiseLanes<true>(data, count, previous);
}

}  // namespace Zorvan::M
