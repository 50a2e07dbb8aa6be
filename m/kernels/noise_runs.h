#pragma once
// The noise kernels written once over the MT19937 block of any lane count
// (see mt19937_block.h): each body's file instantiates them for its
// instruction set. Internal linkage, as there, and only functions of
// internal linkage called: an out-of-line copy of a shared inline function
// could be this file's, built for this instruction set.

#include "kernels/double_lanes.h"
#include "kernels/mt19937_block.h"
#include "kernels/noise.h"
#include "kernels/sample_store.h"

#include <type_traits>

namespace Zorvan::M {
namespace {

// A double in [0, 1) from exactly two engine outputs e1 + e2 * 2^32. The
// product is exact and the sum rounds once, as converting the 64-bit sum
// would, but both halves convert as 32-bit lanes; the sum can round up to
// 2^64, which becomes the largest double below 1.
inline double unitDraw(uint32_t e1, uint32_t e2) {
  const double u = (static_cast<double>(e2) * 0x1p32 + static_cast<double>(e1)) * 0x1p-64;
  return u < 1.0 ? u : 0x1.fffffffffffffp-1;
}

constexpr uint64_t kDrawsPerBlock = kMtWords / 2;

// Unit draws per vector of a body: a Word of 2N outputs holds N pairs; 0 for
// the body of single words, which stays scalar.
template <class Word>
constexpr int kUnitLanes = static_cast<int>(sizeof(Word) / sizeof(uint64_t));

// unitDraw of N consecutive pairs. Each 32-bit half becomes a double exactly,
// already scaled, by setting it under the exponent whose last mantissa bit
// weighs what the half's lowest bit does (2^-32 under 2^20 for e2, 2^-64
// under 2^-12 for e1) and subtracting that power: no unsigned conversions,
// no separate lanes for the halves. Scaling by powers of two is exact, so the
// one rounding sum is that of unitDraw. u never exceeds 1, and min() keeps
// every u below 1.
template <int N>
typename DoubleLanes<N>::Units unitDraws(const uint32_t* pairs) {
  using Lanes = DoubleLanes<N>;
  using Units = typename Lanes::Units;
  constexpr uint64_t kTwoTo20Bits = 0x4130000000000000ull;
  constexpr uint64_t kTwoToMinus12Bits = 0x3f30000000000000ull;
  const typename Lanes::Bits bits = loadLanes<typename Lanes::Bits>(pairs);
  const Units e1 = sameBits<Units>((bits & 0xffffffffull) | kTwoToMinus12Bits) - 0x1p-12;
  const Units e2 = sameBits<Units>((bits >> 32) | kTwoTo20Bits) - 0x1p20;
  return minLanes<N>(e2 + e1, Units{} + 0x1.fffffffffffffp-1);
}

// Calls samples(first, pairs, n) for consecutive runs of samples [0, count):
// pairs holds the engine outputs of the run's n unit draws, two per draw
// (unitDraw), a block of the engine's outputs at a time (a block holds
// whole pairs). The draws are made where they are used, so that they never
// go through memory.
template <class Word, class Samples>
void forEachDrawRun(uint32_t seed, uint64_t count, Samples&& samples) {
  alignas(64) uint32_t state[kMtWords];
  alignas(64) uint32_t outputs[kMtWords];
  mtSeed(state, seed);
  for (uint64_t first = 0; first < count; first += kDrawsPerBlock) {
    mtBlockWith<Word>(state, outputs);
    const uint64_t n = count - first < kDrawsPerBlock ? count - first : kDrawsPerBlock;
    samples(first, static_cast<const uint32_t*>(outputs), n);
  }
}

template <class Word, typename T>
void uniformNoiseWith(T* out, uint64_t count, T min, T max, uint32_t seed) {
  const double lo = min;
  const double span = static_cast<double>(max) - lo;
  forEachDrawRun<Word>(seed, count, [&](uint64_t first, const uint32_t* pairs, uint64_t n) {
    uint64_t k = 0;
    if constexpr (kUnitLanes<Word> > 0) {
      constexpr int N = kUnitLanes<Word>;
      using Units = typename DoubleLanes<N>::Units;
      for (; k + N <= n; k += N) {
        const Units y = unitDraws<N>(pairs + 2 * k) * span + lo;
        storeLanes(out + first + k, __builtin_convertvector(y, typename SampleLanes<T, N>::type));
      }
    }
    for (; k < n; ++k)
      out[first + k] = static_cast<T>(unitDraw(pairs[2 * k], pairs[2 * k + 1]) * span + lo);
  });
}

// The standard uniform integer distribution over [min, max] (either way
// round) on the engine's outputs, as the standard library downscales 32-bit
// outputs: output e gives the 64-bit product e * range, whose high half is
// the draw unless its low half lies below 2^32 mod range; then e is dropped
// and the next output tried. The products of a whole block are formed at
// once; a block without a dropped output (all but about one in 2^16 of them)
// is stored as it stands.
template <class Word, typename T>
void integerNoiseWith(T* out, uint64_t count, T min, T max, uint32_t seed) {
  int32_t lo = min;
  int32_t hi = max;
  if (lo > hi) {
    const int32_t t = lo;
    lo = hi;
    hi = t;
  }
  const uint32_t range = static_cast<uint32_t>(hi - lo) + 1;
  const uint32_t threshold = (0u - range) % range;
  alignas(64) uint32_t state[kMtWords];
  alignas(64) uint32_t outputs[kMtWords];
  alignas(64) int32_t draws[kMtWords];
  alignas(64) uint32_t lows[kMtWords];
  mtSeed(state, seed);
  uint64_t done = 0;
  while (done < count) {
    mtBlockWith<Word>(state, outputs);
    uint32_t dropped = 0;
    for (int k = 0; k < kMtWords; ++k) {
      const uint64_t product = static_cast<uint64_t>(outputs[k]) * range;
      lows[k] = static_cast<uint32_t>(product);
      draws[k] = static_cast<int32_t>(product >> 32) + lo;
      dropped |= static_cast<uint32_t>(lows[k] < threshold);
    }
    const uint64_t n = count - done < kMtWords ? count - done : kMtWords;
    T* run = out + done;
    if (dropped == 0) {
      for (uint64_t k = 0; k < n; ++k)
        run[k] = static_cast<T>(draws[k]);
      done += n;
      continue;
    }
    for (int k = 0; k < kMtWords && done < count; ++k) {
      if (lows[k] >= threshold)
        out[done++] = static_cast<T>(draws[k]);
    }
  }
}

// The scalar loop of addNoiseWith on N samples at a time, with the same
// operations in the same order; returns how many samples it did, a whole
// number of vectors.
template <int N, typename T>
uint64_t addNoiseLanes(T* run, const uint32_t* pairs, uint64_t n, double lo, double range, T min,
                       T max) {
  using Units = typename DoubleLanes<N>::Units;
  using Samples = typename SampleLanes<T, N>::type;
  uint64_t k = 0;
  for (; k + N <= n; k += N) {
    Units x;
    if constexpr (std::is_same_v<T, uint8_t>)
      x = bytesToUnits<N>(run + k);
    else
      x = __builtin_convertvector(loadLanes<Samples>(run + k), Units);
    const Units y = (unitDraws<N>(pairs + 2 * k) * range + lo) + x;
    storeLanes(run + k, storeClampedLanes<N>(y, min, max));
  }
  return k;
}

template <class Word, typename T>
void addNoiseWith(T* data, uint64_t count, T amplitude, T min, T max, uint32_t seed) {
  double lo;
  if constexpr (std::is_floating_point_v<T>)
    lo = static_cast<double>(-amplitude);
  else
    lo = static_cast<double>(-static_cast<int32_t>(amplitude));
  const double range = static_cast<double>(amplitude) - lo;
  forEachDrawRun<Word>(seed, count, [&](uint64_t first, const uint32_t* pairs, uint64_t n) {
    T* run = data + first;
    uint64_t k = 0;
    if constexpr (kUnitLanes<Word> > 0)
      k = addNoiseLanes<kUnitLanes<Word>>(run, pairs, n, lo, range, min, max);
    for (; k < n; ++k) {
      const double unit = unitDraw(pairs[2 * k], pairs[2 * k + 1]);
      run[k] = storeClamped<T>((unit * range + lo) + static_cast<double>(run[k]), min, max);
    }
  });
}

}  // namespace
}  // namespace Zorvan::M

// Defines the noise bodies of one instruction set, named with its suffix,
// on MT19937 words of type Word.
#define ZORVAN_M_DEFINE_NOISE_BODIES(Suffix, Word)                                              \
  void addNoiseI16##Suffix(int16_t* d, uint64_t n, int16_t a, int16_t lo, int16_t hi,          \
                           uint32_t seed) {                                                     \
    addNoiseWith<Word>(d, n, a, lo, hi, seed);                                                  \
  }                                                                                             \
  void addNoiseU8##Suffix(uint8_t* d, uint64_t n, uint8_t a, uint8_t lo, uint8_t hi,           \
                          uint32_t seed) {                                                      \
    addNoiseWith<Word>(d, n, a, lo, hi, seed);                                                  \
  }                                                                                             \
  void addNoiseU16##Suffix(uint16_t* d, uint64_t n, uint16_t a, uint16_t lo, uint16_t hi,      \
                           uint32_t seed) {                                                     \
    addNoiseWith<Word>(d, n, a, lo, hi, seed);                                                  \
  }                                                                                             \
  void addNoiseF32##Suffix(float* d, uint64_t n, float a, float lo, float hi, uint32_t seed) {  \
    addNoiseWith<Word>(d, n, a, lo, hi, seed);                                                  \
  }                                                                                             \
  void addNoiseF64##Suffix(double* d, uint64_t n, double a, double lo, double hi,              \
                           uint32_t seed) {                                                     \
    addNoiseWith<Word>(d, n, a, lo, hi, seed);                                                  \
  }                                                                                             \
  void noiseF32##Suffix(float* out, uint64_t n, float lo, float hi, uint32_t seed) {            \
    uniformNoiseWith<Word>(out, n, lo, hi, seed);                                               \
  }                                                                                             \
  void noiseF64##Suffix(double* out, uint64_t n, double lo, double hi, uint32_t seed) {         \
    uniformNoiseWith<Word>(out, n, lo, hi, seed);                                               \
  }                                                                                             \
  void noiseI16##Suffix(int16_t* out, uint64_t n, int16_t lo, int16_t hi, uint32_t seed) {      \
    integerNoiseWith<Word>(out, n, lo, hi, seed);                                               \
  }                                                                                             \
  void noiseU8##Suffix(uint8_t* out, uint64_t n, uint8_t lo, uint8_t hi, uint32_t seed) {       \
    integerNoiseWith<Word>(out, n, lo, hi, seed);                                               \
  }                                                                                             \
  void noiseU16##Suffix(uint16_t* out, uint64_t n, uint16_t lo, uint16_t hi, uint32_t seed) {   \
    integerNoiseWith<Word>(out, n, lo, hi, seed);                                               \
  }
