// Smallest and largest sample of a block: the plain loop, the choice of body
// and the exports.
#include "reduce_bodies.h"
#include "option_flags.h"

#include <zorvan/m.h>

#include <type_traits>

namespace Zorvan::M {

// Finds both extremes of a block in one pass. An export returns early when there is nothing to
// compute or no sample to read; otherwise minmaxBody reads the option flags and hands the block to
// a vector body that exists for the type and is allowed, or else to the plain loop. The body
// returns both values together, and the export then writes those the caller asked for. The bodies
// need at least one sample, which the early return ensures.
ReductionIsa ReductionIsa::fromOptions() { return {useSSE42(), useAVX()}; }

template <typename T>
Extremes<T> minmaxPlain(const T* data, uint64_t count) {
  // Starting from a real sample needs no type limits, but requires count >= 1.
  Extremes<T> e{data[0], data[0]};
  for (uint64_t i = 1; i < count; ++i) {
    // Comparisons with NaN are false: a later NaN is skipped, so 3, NaN, 1 gives 1 and 3, but a
    // NaN in first place stays as both results.
    if (data[i] < e.minimum)
      e.minimum = data[i];
    if (data[i] > e.maximum)
      e.maximum = data[i];
  }
  return e;
}

// The template's definition is visible only in this file, so other files can link only to the
// types instantiated here.
template Extremes<int8_t> minmaxPlain(const int8_t*, uint64_t);
template Extremes<int16_t> minmaxPlain(const int16_t*, uint64_t);
template Extremes<int32_t> minmaxPlain(const int32_t*, uint64_t);
template Extremes<int64_t> minmaxPlain(const int64_t*, uint64_t);
template Extremes<uint8_t> minmaxPlain(const uint8_t*, uint64_t);
template Extremes<uint16_t> minmaxPlain(const uint16_t*, uint64_t);
template Extremes<uint32_t> minmaxPlain(const uint32_t*, uint64_t);
template Extremes<uint64_t> minmaxPlain(const uint64_t*, uint64_t);
template Extremes<float> minmaxPlain(const float*, uint64_t);
template Extremes<double> minmaxPlain(const double*, uint64_t);

}  // namespace Zorvan::M

using namespace Zorvan::M;

namespace {

template <typename T>
Extremes<T> minmaxBody(const T* data, uint64_t count) {
  const ReductionIsa isa = ReductionIsa::fromOptions();
  if constexpr (std::is_same_v<T, double>) {
    // Tested before SSE4.2, which would otherwise take the doubles whenever both flags are set.
    if (isa.avx)
      return minmaxAvx(data, count);
  }
  // The other types have no minmaxSse42 overload, so the call must not even be compiled for them.
  if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, uint8_t> ||
                std::is_same_v<T, uint16_t> || std::is_same_v<T, float> ||
                std::is_same_v<T, double>) {
    if (isa.sse42)
      return minmaxSse42(data, count);
  }
  return minmaxPlain(data, count);
}

// With count 0 there is no first sample to start from: the outputs are left
// as they are rather than filled from outside the block.
template <typename T>
int minmaxExport(const T* data, uint64_t count, T* minimum, T* maximum) {
  // Runs before data is touched, so data is not read when count is 0.
  if ((minimum == nullptr && maximum == nullptr) || count == 0)
    return 0;
  const Extremes<T> e = minmaxBody(data, count);
  if (minimum != nullptr)
    *minimum = e.minimum;
  if (maximum != nullptr)
    *maximum = e.maximum;
  return 0;
}

}  // namespace

#define ZORVAN_M_MINMAX_EXPORT(T, type)                                                  \
  int zorvan_m_minmax_##type(const T* data, uint64_t count, T* minimum, T* maximum) {   \
    return minmaxExport(data, count, minimum, maximum);                                  \
  }
ZORVAN_M_MINMAX_EXPORT(int8_t, i8)
ZORVAN_M_MINMAX_EXPORT(int16_t, i16)
ZORVAN_M_MINMAX_EXPORT(int32_t, i32)
ZORVAN_M_MINMAX_EXPORT(int64_t, i64)
ZORVAN_M_MINMAX_EXPORT(uint8_t, u8)
ZORVAN_M_MINMAX_EXPORT(uint16_t, u16)
ZORVAN_M_MINMAX_EXPORT(uint32_t, u32)
ZORVAN_M_MINMAX_EXPORT(uint64_t, u64)
ZORVAN_M_MINMAX_EXPORT(float, f32)
ZORVAN_M_MINMAX_EXPORT(double, f64)
#undef ZORVAN_M_MINMAX_EXPORT
