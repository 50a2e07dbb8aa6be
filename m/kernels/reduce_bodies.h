#pragma once
// Bodies of the reduction kernels. The vector bodies live in translation
// units compiled for their instruction set; call one only when the option
// flags allow it.

#include <cstdint>

namespace Zorvan::M {

// The reduction bodies that one kernel call may use, read once per call from
// the option flags.
struct ReductionIsa {
  bool sse42 = false;
  bool avx = false;

  static ReductionIsa fromOptions();
};

template <typename T>
struct Extremes {
  T minimum;
  T maximum;
};

// Minimum and maximum of count >= 1 samples. The plain loop exists for i8,
// i16, i32, i64, u8, u16, u32, u64, float and double.
template <typename T>
Extremes<T> minmaxPlain(const T* data, uint64_t count);

Extremes<int16_t> minmaxSse42(const int16_t* data, uint64_t count);
Extremes<uint8_t> minmaxSse42(const uint8_t* data, uint64_t count);
Extremes<uint16_t> minmaxSse42(const uint16_t* data, uint64_t count);
Extremes<float> minmaxSse42(const float* data, uint64_t count);
Extremes<double> minmaxSse42(const double* data, uint64_t count);
Extremes<double> minmaxAvx(const double* data, uint64_t count);

// Double sums, each in its own fixed order of additions; previous is the
// caller's accumulator and the result its new value.
double sumPlain(const double* data, uint64_t count, double previous);
double sumSse42(const double* data, uint64_t count, double previous);
double sumAvx(const double* data, uint64_t count, double previous);
double squareSumPlain(const double* data, uint64_t count, double previous);
double squareSumSse42(const double* data, uint64_t count, double previous);
double squareSumAvx(const double* data, uint64_t count, double previous);

}  // namespace Zorvan::M
