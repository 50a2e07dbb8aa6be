#pragma once
// The square and triangle waveforms' runs of consecutive samples, written
// once over any lane count: each body's file instantiates them for its
// instruction set. Internal linkage, as in cosine_runs.h.

#include "kernels/double_lanes.h"
#include "kernels/piecewise_waves.h"
#include "kernels/sample_store.h"

#include <bit>
#include <cmath>
#include <type_traits>

namespace Zorvan::M {
namespace {

template <typename T>
void squareRunScalar(T* out, uint64_t first, uint64_t end, const SquareRun<T>& run) {
  for (uint64_t i = first; i < end; ++i)
    out[i] = cycleFraction(static_cast<double>(i) * run.c + run.p) < run.duty ? run.high : run.low;
}

template <typename T>
void triangleRunScalar(T* out, uint64_t first, uint64_t end, const TriangleRun<T>& run) {
  for (uint64_t i = first; i < end; ++i) {
    const double f = cycleFraction(static_cast<double>(i) * run.c + run.p);
    out[i] = storeClamped<T>(f < run.s ? run.up * f + run.trough : run.top - run.down * f, run.min,
                             run.max);
  }
}

// trunc of every lane, as the instruction sets round toward zero: exact for
// every double, NaN and infinities included.
template <int N>
typename DoubleLanes<N>::Units truncLanes(typename DoubleLanes<N>::Units x) {
  using Units = typename DoubleLanes<N>::Units;
  constexpr int kTowardZero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  if constexpr (N == 8) {
    return sameBits<Units>(_mm512_maskz_roundscale_pd(0xFF, sameBits<__m512d>(x), kTowardZero));
  } else if constexpr (N == 4) {
    return sameBits<Units>(_mm256_round_pd(sameBits<__m256d>(x), kTowardZero));
  } else {
    Units whole;
    for (int lane = 0; lane < N; ++lane)
      whole[lane] = std::trunc(x[lane]);
    return whole;
  }
}

// The sample's bits as a 32-bit whole: a float's own bits, an integer's
// value.
template <typename T>
int32_t wholeOf(T sample) {
  if constexpr (std::is_same_v<T, float>)
    return std::bit_cast<int32_t>(sample);
  else
    return sample;
}

// where ? high : low into N samples, copying the samples' bits (a float NaN
// keeps its payload, a double -0 its sign).
template <int N, typename T>
void storeChosenLanes(T* out, typename DoubleLanes<N>::Mask where, T high, T low) {
  using Lanes = DoubleLanes<N>;
  if constexpr (std::is_same_v<T, double>) {
    using Bits = typename Lanes::Bits;
    const Bits mask = sameBits<Bits>(where);
    const Bits highs = Bits{} + std::bit_cast<uint64_t>(high);
    const Bits lows = Bits{} + std::bit_cast<uint64_t>(low);
    storeLanes(out, (highs & mask) | (lows & ~mask));
  } else {
    using Wholes = typename Lanes::Wholes;
    const Wholes mask = maskToWholes<N>(where);
    const Wholes chosen = ((Wholes{} + wholeOf(high)) & mask) | ((Wholes{} + wholeOf(low)) & ~mask);
    if constexpr (std::is_same_v<T, float>)
      storeLanes(out, chosen);
    else if constexpr (std::is_same_v<T, uint8_t>)
      storeLanes(out, wholesToBytes<N>(chosen));
    else
      storeLanes(out, __builtin_convertvector(chosen, typename SampleLanes<T, N>::type));
  }
}

// The scalar runs on N samples at a time, with the same operations in the
// same order: lanes(i, f) for each whole group of N samples from first,
// given their cycle fractions, then the scalar run from the first sample
// left. The index is counted in doubles, exact below 2^53.
template <int N, class Lanes, class Scalar>
void forEachLaneGroup(uint64_t first, uint64_t end, double c, double p, const Lanes& lanes,
                      const Scalar& scalar) {
  uint64_t i = first;
  if constexpr (N > 1) {
    using Units = typename DoubleLanes<N>::Units;
    Units index;
    for (int lane = 0; lane < N; ++lane)
      index[lane] = static_cast<double>(first + static_cast<uint64_t>(lane));
    for (; i + N <= end && end < (uint64_t{1} << 53); i += N, index += static_cast<double>(N)) {
      const Units x = index * c + p;
      lanes(i, x - truncLanes<N>(x));
    }
  }
  scalar(i);
}

template <int N, typename T>
void squareRunWith(T* out, uint64_t first, uint64_t end, const SquareRun<T>& run) {
  forEachLaneGroup<N>(
      first, end, run.c, run.p,
      [&](uint64_t i, auto f) { storeChosenLanes<N>(out + i, f < run.duty, run.high, run.low); },
      [&](uint64_t i) { squareRunScalar(out, i, end, run); });
}

template <int N, typename T>
void triangleRunWith(T* out, uint64_t first, uint64_t end, const TriangleRun<T>& run) {
  forEachLaneGroup<N>(
      first, end, run.c, run.p,
      [&](uint64_t i, auto f) {
        const auto rising = run.up * f + run.trough;
        const auto falling = run.top - run.down * f;
        storeLanes(out + i,
                   storeClampedLanes<N>(choose<N>(f < run.s, rising, falling), run.min, run.max));
      },
      [&](uint64_t i) { triangleRunScalar(out, i, end, run); });
}

}  // namespace
}  // namespace Zorvan::M

// Defines the square and triangle run bodies of one instruction set, named
// with its suffix, on N lanes of doubles.
#define ZORVAN_M_DEFINE_PIECEWISE_WAVE_BODIES_OF(Suffix, Type, T, N)                             \
  void squareRun##Type##Suffix(T* out, uint64_t first, uint64_t end, const SquareRun<T>& run) {  \
    squareRunWith<N>(out, first, end, run);                                                      \
  }                                                                                              \
  void triangleRun##Type##Suffix(T* out, uint64_t first, uint64_t end,                           \
                                 const TriangleRun<T>& run) {                                    \
    triangleRunWith<N>(out, first, end, run);                                                    \
  }

#define ZORVAN_M_DEFINE_PIECEWISE_WAVE_BODIES(Suffix, N) \
  ZORVAN_M_FOR_EACH_PIECEWISE_WAVE_TYPE(ZORVAN_M_DEFINE_PIECEWISE_WAVE_BODIES_OF, Suffix, N)
