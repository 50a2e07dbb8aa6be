#pragma once
// Bodies of the square and triangle waveforms' runs: samples [first, end)
// of the waves whose value depends only on the fraction of the cycle each
// sample lies in, f = x - trunc(x) with x = i * c + p. Every body gives the
// generic body's samples bit for bit.

#include <cmath>
#include <cstdint>

namespace Zorvan::M {
namespace {

// Keeps the sign of x: for x < 0 the result lies in (-1, 0]. Internal
// linkage: the bodies built for other instruction sets include this too.
inline double cycleFraction(double x) {
  return x - std::trunc(x);
}

}  // namespace

// high where f < duty, else low.
template <typename T>
struct SquareRun {
  double c;  // turns per sample
  double p;  // the phase of sample 0
  double duty;
  T low;
  T high;
};

// storeClamped(f < s ? up * f + trough : top - down * f, min, max).
template <typename T>
struct TriangleRun {
  double c;
  double p;  // the phase of sample 0, moved so that the cycle starts at the trough
  double s;
  double up;
  double down;
  double trough;
  double top;
  T min;
  T max;
};

#define ZORVAN_M_DECLARE_PIECEWISE_WAVE_BODIES(Suffix, Type, T, N)                            \
  void squareRun##Type##Suffix(T* out, uint64_t first, uint64_t end, const SquareRun<T>& run); \
  void triangleRun##Type##Suffix(T* out, uint64_t first, uint64_t end, const TriangleRun<T>& run);

// Macro(Suffix, Type, T, N) for every sample type of the waveforms.
#define ZORVAN_M_FOR_EACH_PIECEWISE_WAVE_TYPE(Macro, Suffix, N) \
  Macro(Suffix, I16, int16_t, N)                                \
  Macro(Suffix, U8, uint8_t, N)                                 \
  Macro(Suffix, U16, uint16_t, N)                               \
  Macro(Suffix, F32, float, N)                                  \
  Macro(Suffix, F64, double, N)

ZORVAN_M_FOR_EACH_PIECEWISE_WAVE_TYPE(ZORVAN_M_DECLARE_PIECEWISE_WAVE_BODIES, Generic, 1)
ZORVAN_M_FOR_EACH_PIECEWISE_WAVE_TYPE(ZORVAN_M_DECLARE_PIECEWISE_WAVE_BODIES, Avx2Fma3, 4)
ZORVAN_M_FOR_EACH_PIECEWISE_WAVE_TYPE(ZORVAN_M_DECLARE_PIECEWISE_WAVE_BODIES, Avx512, 8)

#undef ZORVAN_M_DECLARE_PIECEWISE_WAVE_BODIES

}  // namespace Zorvan::M
