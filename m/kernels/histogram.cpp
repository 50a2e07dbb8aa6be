// Linear one-dimensional histograms that add to the caller's counters, so
// that one histogram can be built over many blocks.
#include <zorvan/m.h>

#include <type_traits>

namespace {

// x - minimum for a sample in range: exact for the integer types, in the
// sample's own precision for the floating types.
template <typename S>
double offset(S x, S minimum) {
  if constexpr (std::is_integral_v<S>)
    return static_cast<double>(static_cast<int32_t>(x) - static_cast<int32_t>(minimum));
  else
    return static_cast<double>(x - minimum);
}

// The truncated bin index, clamped to the last bin. Written out so that a
// NaN quotient (a NaN sample, or minimum equal to maximum) and quotients at or
// beyond the bin count take the last bin instead of an undefined conversion.
uint64_t binIndex(double quotient, uint64_t binCount) {
  const uint64_t last = binCount - 1;
  if (quotient < 0.0)
    return 0;
  if (!(quotient < static_cast<double>(last)))
    return last;
  const uint64_t index = static_cast<uint64_t>(quotient);
  return index < last ? index : last;
}

template <typename B>
void increment(B* counter) {
  *counter = static_cast<B>(*counter + 1u);
}

// With a bin count of 0 there is no bin to count into: samples in range are
// not counted (the under- and overflow counters still are).
template <typename S, typename B>
uint64_t histogram(const S* data, uint64_t count, S minimum, S maximum, B* bins,
                   uint64_t binCount, B* underflow, B* overflow) {
  if (count == 0)
    return 0;
  const double width = offset(maximum, minimum) / static_cast<double>(binCount);
  uint64_t counted = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const S x = data[i];
    B* counter;
    if (x < minimum)
      counter = underflow;
    else if (x > maximum)
      counter = overflow;
    else
      counter = binCount == 0 ? nullptr : bins + binIndex(offset(x, minimum) / width, binCount);
    if (counter != nullptr) {
      increment(counter);
      ++counted;
    }
  }
  return counted;
}

}  // namespace

#define ZORVAN_M_HISTOGRAM_EXPORT(S, sample, B, bin)                                        \
  uint64_t zorvan_m_histogram_lin_1d_##sample##bin(const S* data, uint64_t count, S minimum, \
                                                   S maximum, B* bins, uint64_t binCount,    \
                                                   B* underflow, B* overflow) {              \
    return histogram(data, count, minimum, maximum, bins, binCount, underflow, overflow);    \
  }
#define ZORVAN_M_HISTOGRAM_EXPORTS(S, sample)             \
  ZORVAN_M_HISTOGRAM_EXPORT(S, sample, uint16_t, u16)     \
  ZORVAN_M_HISTOGRAM_EXPORT(S, sample, uint32_t, u32)     \
  ZORVAN_M_HISTOGRAM_EXPORT(S, sample, uint64_t, u64)
ZORVAN_M_HISTOGRAM_EXPORTS(int16_t, i16)
ZORVAN_M_HISTOGRAM_EXPORTS(uint8_t, u8)
ZORVAN_M_HISTOGRAM_EXPORTS(uint16_t, u16)
ZORVAN_M_HISTOGRAM_EXPORTS(float, f32)
ZORVAN_M_HISTOGRAM_EXPORTS(double, f64)
#undef ZORVAN_M_HISTOGRAM_EXPORTS
#undef ZORVAN_M_HISTOGRAM_EXPORT
