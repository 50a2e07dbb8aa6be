// Uniform noise from an MT19937 engine that each call seeds afresh, so the
// same seed always repeats the same samples.
#include "kernels/mt19937.h"
#include "kernels/sample_store.h"

#include <zorvan/m.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <type_traits>
#include <utility>

namespace Zorvan::M {
namespace {

uint32_t seedValue(const uint32_t* seed) {
  if (seed != nullptr)
    return *seed;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// A double in [0, 1) from exactly two engine outputs.
inline double unitDraw(uint64_t e1, uint64_t e2) {
  const double u = static_cast<double>(e1 + (e2 << 32)) * 0x1p-64;
  // The sum can round up to 2^64.
  return u < 1.0 ? u : 0x1.fffffffffffffp-1;
}

// Calls sample(i, u) for i in [0, count) with u the unit draw of sample i,
// taking the engine's outputs a block at a time (a block holds whole pairs).
template <class Sample>
void forEachUnitDraw(uint32_t seed, uint64_t count, Sample&& sample) {
  constexpr uint64_t kPerBlock = kMtWords / 2;
  MtBlocks blocks(seed);
  for (uint64_t first = 0; first < count; first += kPerBlock) {
    const uint32_t* outputs = blocks.next();
    const uint64_t n = std::min(kPerBlock, count - first);
    for (uint64_t k = 0; k < n; ++k)
      sample(first + k, unitDraw(outputs[2 * k], outputs[2 * k + 1]));
  }
}

template <typename T>
void noise(T* out, uint64_t count, T min, T max, const uint32_t* seed) {
  if constexpr (std::is_floating_point_v<T>) {
    const double lo = min;
    const double span = static_cast<double>(max) - lo;
    forEachUnitDraw(seedValue(seed), count,
                    [&](uint64_t i, double u) { out[i] = static_cast<T>(u * span + lo); });
  } else {
    // The distribution is undefined for reversed bounds; the caller's range
    // is meant either way round.
    int32_t lo = min;
    int32_t hi = max;
    if (lo > hi)
      std::swap(lo, hi);
    MtEngine engine(seedValue(seed));
    std::uniform_int_distribution<int32_t> draw(lo, hi);
    for (uint64_t i = 0; i < count; ++i)
      out[i] = static_cast<T>(draw(engine));
  }
}

template <typename T>
void addNoise(T* data, uint64_t count, T amplitude, T min, T max, const uint32_t* seed) {
  double lo;
  if constexpr (std::is_floating_point_v<T>)
    lo = static_cast<double>(-amplitude);
  else
    lo = static_cast<double>(-static_cast<int32_t>(amplitude));
  const double range = static_cast<double>(amplitude) - lo;
  forEachUnitDraw(seedValue(seed), count, [&](uint64_t i, double u) {
    data[i] = storeClamped<T>((u * range + lo) + static_cast<double>(data[i]), min, max);
  });
}

}  // namespace
}  // namespace Zorvan::M

#define ZORVAN_M_NOISE(suffix, T)                                                     \
  int zorvan_m_waveform_noise_##suffix(T* out, uint64_t count, T min, T max,          \
                                       const uint32_t* seed) {                        \
    Zorvan::M::noise<T>(out, count, min, max, seed);                                  \
    return 0;                                                                         \
  }                                                                                   \
  int zorvan_m_add_noise_##suffix(T* data, uint64_t count, T amplitude, T min, T max, \
                                  const uint32_t* seed) {                             \
    Zorvan::M::addNoise<T>(data, count, amplitude, min, max, seed);                   \
    return 0;                                                                         \
  }

ZORVAN_M_NOISE(i16, int16_t)
ZORVAN_M_NOISE(u8, uint8_t)
ZORVAN_M_NOISE(u16, uint16_t)
ZORVAN_M_NOISE(f32, float)
ZORVAN_M_NOISE(f64, double)
