#pragma once
// The 8-bit add-noise body as it was before its bytes were widened and
// narrowed with explicit instructions: __builtin_convertvector both ways,
// which GCC 12 turns into one scalar conversion per byte. Kept here only as
// the benchmark's reference; each file including it with
// ZORVAN_BENCH_DEFINE_ADD_NOISE_BEFORE builds it for one instruction set.

#include <cstdint>

namespace Zorvan::M {

void addNoiseU8BeforeAvx2(uint8_t* data, uint64_t count, uint8_t amplitude, uint8_t min,
                          uint8_t max, uint32_t seed);
void addNoiseU8BeforeAvx512(uint8_t* data, uint64_t count, uint8_t amplitude, uint8_t min,
                            uint8_t max, uint32_t seed);

}  // namespace Zorvan::M

#ifdef ZORVAN_BENCH_DEFINE_ADD_NOISE_BEFORE
#include "kernels/noise_runs.h"

namespace Zorvan::M {
namespace {

// The unit draws of a block went through memory then: all of them were
// stored first, and the samples loaded them back.
template <class Word, class Samples>
void forEachUnitRunBefore(uint32_t seed, uint64_t count, Samples&& samples) {
  constexpr int N = kUnitLanes<Word>;
  alignas(64) uint32_t state[kMtWords];
  alignas(64) uint32_t outputs[kMtWords];
  alignas(64) double units[kDrawsPerBlock];
  mtSeed(state, seed);
  for (uint64_t first = 0; first < count; first += kDrawsPerBlock) {
    mtBlockWith<Word>(state, outputs);
    const uint64_t n = count - first < kDrawsPerBlock ? count - first : kDrawsPerBlock;
    for (uint64_t k = 0; k < kDrawsPerBlock; k += N)
      storeLanes(units + k, unitDraws<N>(outputs + 2 * k));
    samples(first, static_cast<const double*>(units), n);
  }
}

template <int N>
typename SampleLanes<uint8_t, N>::type storeClampedBytesBefore(typename DoubleLanes<N>::Units y,
                                                              uint8_t min, uint8_t max) {
  using Lanes = DoubleLanes<N>;
  using Units = typename Lanes::Units;
  const Units low = Units{} + static_cast<double>(min);
  const Units high = Units{} + static_cast<double>(max);
  const Units above = choose<N>(y >= low, y, low);
  const Units t = choose<N>(high < above, high, above);
  const typename Lanes::Wholes whole = __builtin_convertvector(t, typename Lanes::Wholes);
  const Units rest = t - __builtin_convertvector(whole, Units);
  const typename Lanes::Wholes rounded =
      whole - __builtin_convertvector(rest >= 0.5, typename Lanes::Wholes) +
      __builtin_convertvector(rest <= -0.5, typename Lanes::Wholes);
  return __builtin_convertvector(rounded, typename SampleLanes<uint8_t, N>::type);
}

template <class Word>
void addNoiseU8Before(uint8_t* data, uint64_t count, uint8_t amplitude, uint8_t min, uint8_t max,
                      uint32_t seed) {
  constexpr int N = kUnitLanes<Word>;
  using Units = typename DoubleLanes<N>::Units;
  using Samples = typename SampleLanes<uint8_t, N>::type;
  const double lo = static_cast<double>(-static_cast<int32_t>(amplitude));
  const double range = static_cast<double>(amplitude) - lo;
  forEachUnitRunBefore<Word>(seed, count, [&](uint64_t first, const double* units, uint64_t n) {
    uint8_t* run = data + first;
    uint64_t k = 0;
    for (; k + N <= n; k += N) {
      const Units x = __builtin_convertvector(loadLanes<Samples>(run + k), Units);
      const Units y = (loadLanes<Units>(units + k) * range + lo) + x;
      storeLanes(run + k, storeClampedBytesBefore<N>(y, min, max));
    }
    for (; k < n; ++k)
      run[k] = storeClamped<uint8_t>((units[k] * range + lo) + static_cast<double>(run[k]), min, max);
  });
}

}  // namespace
}  // namespace Zorvan::M

#define ZORVAN_BENCH_ADD_NOISE_BEFORE_BODY(Suffix, Word)                                     \
  void addNoiseU8Before##Suffix(uint8_t* d, uint64_t n, uint8_t a, uint8_t lo, uint8_t hi,  \
                                uint32_t seed) {                                            \
    addNoiseU8Before<Word>(d, n, a, lo, hi, seed);                                          \
  }
#endif
