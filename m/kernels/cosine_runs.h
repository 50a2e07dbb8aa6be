#pragma once
// The cosine waveform's runs of consecutive samples, written once over any
// lane count: each body's file instantiates them for its instruction set.
// Internal linkage, as in noise_runs.h, and only functions of internal
// linkage called: an out-of-line copy of a shared inline function could be
// this file's, built for this instruction set.

#include "kernels/cosine.h"
#include "kernels/double_lanes.h"
#include "kernels/sample_store.h"
#include "two_pi.h"

#include <type_traits>

namespace Zorvan::M {
namespace {

constexpr double kQuarterRound = 0x1.8p52;  // adding and subtracting it rounds to an integer

// cos(2 pi x) without a library call, for |x| < 2^48 turns: x less its
// nearest quarter turn q / 4 is exact (|r| <= 1/8), and the Taylor series of
// sine and cosine at a = 2 pi r, whose first omitted terms are below 1e-16
// for |a| <= pi / 4, give the result by quadrant. V is double or a vector of
// doubles; for vectors the caller picks the quadrant's result.
template <class V>
void cosineAndSineNear(V x, V& q, V& cosine, V& sine) {
  q = (4.0 * x + kQuarterRound) - kQuarterRound;
  const V a = (x - 0.25 * q) * twoPi;
  const V a2 = a * a;
  sine = a + a * a2 *
                 (-1.0 / 6 +
                  a2 * (1.0 / 120 +
                        a2 * (-1.0 / 5040 +
                              a2 * (1.0 / 362880 +
                                    a2 * (-1.0 / 39916800 +
                                          a2 * (1.0 / 6227020800 +
                                                a2 * (-1.0 / 1307674368000)))))));
  cosine = 1.0 +
           a2 * (-0.5 +
                 a2 * (1.0 / 24 +
                       a2 * (-1.0 / 720 +
                             a2 * (1.0 / 40320 +
                                   a2 * (-1.0 / 3628800 +
                                         a2 * (1.0 / 479001600 +
                                               a2 * (-1.0 / 87178291200 +
                                                     a2 * (1.0 / 20922789888000))))))));
}

inline double cosTurnsNear(double x) {
  double q, cosine, sine;
  cosineAndSineNear(x, q, cosine, sine);
  // Quadrants 0 to 3 give cosine, -sine, -cosine, sine.
  const auto quadrant = static_cast<int64_t>(q);
  const double value = (quadrant & 1) != 0 ? sine : cosine;
  return ((quadrant + 1) & 2) != 0 ? -value : value;
}

template <typename T>
void cosineRunScalar(T* out, uint64_t first, uint64_t end, const CosineRun<T>& run) {
  for (uint64_t i = first; i < end; ++i)
    out[i] = storeClamped<T>(
        run.amplitude * cosTurnsNear(static_cast<double>(i) * run.c + run.p) + run.offset,
        run.min, run.max);
}

// The scalar run on N samples at a time, with the same operations in the
// same order. The index is counted in doubles, exact below 2^53; the
// quadrant is read from the low bits of 4x + 1.5 * 2^52, whose last place is
// 1, which are those of the integer q.
template <int N, typename T>
void cosineRunLanes(T* out, uint64_t first, uint64_t end, const CosineRun<T>& run) {
  using Lanes = DoubleLanes<N>;
  using Units = typename Lanes::Units;
  using Bits = typename Lanes::Bits;
  using Mask = typename Lanes::Mask;
  if (end >= (uint64_t{1} << 53)) {
    cosineRunScalar(out, first, end, run);
    return;
  }
  Units index;
  for (int lane = 0; lane < N; ++lane)
    index[lane] = static_cast<double>(first + static_cast<uint64_t>(lane));
  uint64_t i = first;
  for (; i + N <= end; i += N, index += static_cast<double>(N)) {
    const Units x = index * run.c + run.p;
    Units q, cosine, sine;
    cosineAndSineNear(x, q, cosine, sine);
    const Bits quadrant = sameBits<Bits>(4.0 * x + kQuarterRound);
    const Mask odd = sameBits<Mask>(quadrant & 1) != 0;
    const Mask negative = sameBits<Mask>((quadrant + 1) & 2) != 0;
    const Units value = choose<N>(odd, sine, cosine);
    const Units y = run.amplitude * choose<N>(negative, -value, value) + run.offset;
    storeLanes(out + i, storeClampedLanes<N>(y, run.min, run.max));
  }
  cosineRunScalar(out, i, end, run);
}

template <int N, typename T>
void cosineRunWith(T* out, uint64_t first, uint64_t end, const CosineRun<T>& run) {
  if constexpr (N == 1)
    cosineRunScalar(out, first, end, run);
  else
    cosineRunLanes<N>(out, first, end, run);
}

}  // namespace
}  // namespace Zorvan::M

// Defines the cosine run bodies of one instruction set, named with its
// suffix, on N lanes of doubles.
#define ZORVAN_M_DEFINE_COSINE_BODIES(Suffix, N)                                         \
  void cosineRunI16##Suffix(int16_t* out, uint64_t first, uint64_t end,                  \
                            const CosineRun<int16_t>& run) {                             \
    cosineRunWith<N>(out, first, end, run);                                              \
  }                                                                                      \
  void cosineRunU8##Suffix(uint8_t* out, uint64_t first, uint64_t end,                   \
                           const CosineRun<uint8_t>& run) {                              \
    cosineRunWith<N>(out, first, end, run);                                              \
  }                                                                                      \
  void cosineRunU16##Suffix(uint16_t* out, uint64_t first, uint64_t end,                 \
                            const CosineRun<uint16_t>& run) {                            \
    cosineRunWith<N>(out, first, end, run);                                              \
  }                                                                                      \
  void cosineRunF32##Suffix(float* out, uint64_t first, uint64_t end,                    \
                            const CosineRun<float>& run) {                               \
    cosineRunWith<N>(out, first, end, run);                                              \
  }                                                                                      \
  void cosineRunF64##Suffix(double* out, uint64_t first, uint64_t end,                   \
                            const CosineRun<double>& run) {                              \
    cosineRunWith<N>(out, first, end, run);                                              \
  }
