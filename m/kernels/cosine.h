#pragma once
// Bodies of the cosine waveform's near runs: samples [first, end) of
// storeClamped(amplitude * cos(2 pi (i * c + p)) + offset), for runs whose
// phases all lie within 2^48 turns. Every body gives the generic body's
// samples bit for bit.

#include <cstdint>

namespace Zorvan::M {

template <typename T>
struct CosineRun {
  double c;  // turns per sample
  double p;  // the phase of sample 0
  double amplitude;
  double offset;
  T min;
  T max;
};

#define ZORVAN_M_DECLARE_COSINE_BODIES(Suffix)                                            \
  void cosineRunI16##Suffix(int16_t* out, uint64_t first, uint64_t end,                   \
                            const CosineRun<int16_t>& run);                               \
  void cosineRunU8##Suffix(uint8_t* out, uint64_t first, uint64_t end,                    \
                           const CosineRun<uint8_t>& run);                                \
  void cosineRunU16##Suffix(uint16_t* out, uint64_t first, uint64_t end,                  \
                            const CosineRun<uint16_t>& run);                              \
  void cosineRunF32##Suffix(float* out, uint64_t first, uint64_t end,                     \
                            const CosineRun<float>& run);                                 \
  void cosineRunF64##Suffix(double* out, uint64_t first, uint64_t end,                    \
                            const CosineRun<double>& run);

ZORVAN_M_DECLARE_COSINE_BODIES(Generic)
ZORVAN_M_DECLARE_COSINE_BODIES(Avx2Fma3)
ZORVAN_M_DECLARE_COSINE_BODIES(Avx512)

#undef ZORVAN_M_DECLARE_COSINE_BODIES

}  // namespace Zorvan::M
