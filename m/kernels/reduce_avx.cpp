// AVX bodies of the double minimum/maximum and sums; this file alone is
// compiled for AVX.
#include "reduce_vectors.h"

#include <immintrin.h>

namespace Zorvan::M {
namespace {

constexpr int lanes = 4;

struct F64x4 {
  using T = double;
  using V = __m256d;
  static constexpr int lanes = 4;
  static V load(const T* p) { return _mm256_loadu_pd(p); }
  static void store(T* p, V v) { _mm256_storeu_pd(p, v); }
  static V min(V a, V b) { return _mm256_min_pd(a, b); }
  static V max(V a, V b) { return _mm256_max_pd(a, b); }
};

// Lane k adds the samples whose index is k modulo 4; the last count mod 4
// samples are added in order to the caller's previous value.
template <bool squared>
double fourLanes(const double* data, uint64_t count, double previous) {
  const uint64_t whole = count - count % lanes;
  __m256d sums = _mm256_setzero_pd();
  for (uint64_t i = 0; i < whole; i += lanes) {
    __m256d v = _mm256_loadu_pd(data + i);
    if constexpr (squared)
      v = _mm256_mul_pd(v, v);
    sums = _mm256_add_pd(sums, v);
  }
  double tail = previous;
  for (uint64_t i = whole; i < count; ++i)
    tail = tail + (squared ? data[i] * data[i] : data[i]);
  double lane[lanes];
  _mm256_storeu_pd(lane, sums);
  return lane[3] + (lane[2] + (lane[1] + (lane[0] + tail)));
}

}  // namespace

Extremes<double> minmaxAvx(const double* data, uint64_t count) {
  return minmaxVectors<F64x4>(data, count);
}

double sumAvx(const double* data, uint64_t count, double previous) {
  return fourLanes<false>(data, count, previous);
}
double squareSumAvx(const double* data, uint64_t count, double previous) {
  return fourLanes<true>(data, count, previous);
}

}  // namespace Zorvan::M
