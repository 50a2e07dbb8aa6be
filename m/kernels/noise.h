#pragma once
// Bodies of the noise kernels: uniform noise and noise added to samples,
// from an MT19937 engine seeded with seed, one unit draw of two outputs per
// sample, and integer noise, one output per sample but the dropped ones. Every body gives the generic body's samples bit for bit.

#include "kernels/kernel_table.h"

#include <cstdint>

namespace Zorvan::M {

#define ZORVAN_M_DECLARE_NOISE_BODIES(Suffix)                                                  \
  void addNoiseI16##Suffix(int16_t* data, uint64_t count, int16_t amplitude, int16_t min,     \
                           int16_t max, uint32_t seed);                                        \
  void addNoiseU8##Suffix(uint8_t* data, uint64_t count, uint8_t amplitude, uint8_t min,      \
                          uint8_t max, uint32_t seed);                                         \
  void addNoiseU16##Suffix(uint16_t* data, uint64_t count, uint16_t amplitude, uint16_t min,  \
                           uint16_t max, uint32_t seed);                                       \
  void addNoiseF32##Suffix(float* data, uint64_t count, float amplitude, float min, float max, \
                           uint32_t seed);                                                     \
  void addNoiseF64##Suffix(double* data, uint64_t count, double amplitude, double min,        \
                           double max, uint32_t seed);                                         \
  void noiseF32##Suffix(float* out, uint64_t count, float min, float max, uint32_t seed);      \
  void noiseF64##Suffix(double* out, uint64_t count, double min, double max, uint32_t seed);    \
  void noiseI16##Suffix(int16_t* out, uint64_t count, int16_t min, int16_t max, uint32_t seed); \
  void noiseU8##Suffix(uint8_t* out, uint64_t count, uint8_t min, uint8_t max, uint32_t seed);  \
  void noiseU16##Suffix(uint16_t* out, uint64_t count, uint16_t min, uint16_t max, uint32_t seed);

ZORVAN_M_DECLARE_NOISE_BODIES(Generic)
ZORVAN_M_DECLARE_NOISE_BODIES(Sse42)
ZORVAN_M_DECLARE_NOISE_BODIES(Avx2Fma3)
ZORVAN_M_DECLARE_NOISE_BODIES(Avx512)

#undef ZORVAN_M_DECLARE_NOISE_BODIES

}  // namespace Zorvan::M
