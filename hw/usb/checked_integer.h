#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace Zorvan {

// The one way USB drivers turn a computed double into an integer: the value
// is rounded to nearest and clamped in double to [low, high] before any cast,
// so that no non-finite or out-of-range value reaches lround or a conversion.
// NaN answers nanValue (the caller names which bound it means).
template <typename Integer>
Integer checkedInteger(double value, Integer low, Integer high, Integer nanValue) {
  static_assert(std::numeric_limits<Integer>::is_integer);
  if (std::isnan(value))
    return nanValue;
  const double rounded = std::round(value);
  if (rounded <= static_cast<double>(low))
    return low;
  // A 64-bit high bound is not exact in double; compare before converting.
  if (rounded >= static_cast<double>(high))
    return high;
  return static_cast<Integer>(rounded);
}

// Clamped to the whole range of the type; NaN gives the low bound.
template <typename Integer>
Integer checkedInteger(double value) {
  return checkedInteger<Integer>(value, std::numeric_limits<Integer>::min(),
                                 std::numeric_limits<Integer>::max(),
                                 std::numeric_limits<Integer>::min());
}

}  // namespace Zorvan
