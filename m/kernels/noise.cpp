// Uniform noise from an MT19937 engine that each call seeds afresh, so the
// same seed always repeats the same samples. Every kind runs the body the
// kernel table holds (noise_runs.h).
#include "kernels/noise.h"

#include <zorvan/m.h>

#include <atomic>
#include <chrono>
#include <type_traits>

namespace Zorvan::M {
namespace {

// Gives callers a C entry point for each noise kernel and sample type. An entry point calls the
// typed template, which settles the seed, finds the kernel table's slot for its type at compile
// time, loads the function pointer from it and calls that body. A null seed pointer means a seed
// taken from the system clock, so only calls that pass a seed can be repeated. Nothing here checks
// the arguments, and the result is 0.
uint32_t seedValue(const uint32_t* seed) {
  if (seed != nullptr)
    return *seed;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Keeps the low 32 bits of the nanosecond count, which wrap about every 4.3 seconds; calls
  // within one clock tick get the same seed.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

template <typename T>
const std::atomic<NoiseBody<T>>& noiseSlot() {
  // The slot is returned by reference, so the atomic load stays with the caller.
  if constexpr (std::is_same_v<T, int16_t>)
    return g_kernelTable.noiseI16;
  else if constexpr (std::is_same_v<T, uint8_t>)
    return g_kernelTable.noiseU8;
  else if constexpr (std::is_same_v<T, uint16_t>)
    return g_kernelTable.noiseU16;
  else if constexpr (std::is_same_v<T, float>)
    return g_kernelTable.noiseF32;
  else
    return g_kernelTable.noiseF64;
}

template <typename T>
void noise(T* out, uint64_t count, T min, T max, const uint32_t* seed) {
  // One load serves the whole call, so a call never mixes two bodies.
  noiseSlot<T>().load(std::memory_order_relaxed)(out, count, min, max, seedValue(seed));
}

template <typename T>
const std::atomic<AddNoiseBody<T>>& addNoiseSlot() {
  if constexpr (std::is_same_v<T, int16_t>)
    return g_kernelTable.addNoiseI16;
  else if constexpr (std::is_same_v<T, uint8_t>)
    return g_kernelTable.addNoiseU8;
  else if constexpr (std::is_same_v<T, uint16_t>)
    return g_kernelTable.addNoiseU16;
  else if constexpr (std::is_same_v<T, float>)
    return g_kernelTable.addNoiseF32;
  else
    return g_kernelTable.addNoiseF64;
}

template <typename T>
void addNoise(T* data, uint64_t count, T amplitude, T min, T max, const uint32_t* seed) {
  // Adds noise in place: with amplitude 3 a unit draw of 0.75 becomes 0.75 * 6 - 3 = 1.5, which is
  // added to the old sample before clamping.
  addNoiseSlot<T>().load(std::memory_order_relaxed)(data, count, amplitude, min, max,
                                                    seedValue(seed));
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
