#pragma once

#include <cstdint>
#include <type_traits>

// Internal linkage: the kernel bodies built for other instruction sets
// include this too, and each must run only its own copy.
namespace Zorvan::M {
namespace {

// Rounds to the nearest integer, halves away from zero, for |x| < 2^52.
// Truncation and the difference below are exact in that range, so this
// needs no library call and no rounding mode.
inline int64_t roundHalfAway(double x) {
  int64_t whole = static_cast<int64_t>(x);
  const double rest = x - static_cast<double>(whole);
  if (rest >= 0.5)
    ++whole;
  else if (rest <= -0.5)
    --whole;
  return whole;
}

// Stores a computed double as a sample clamped to [min, max]: the lower
// bound first, then the upper one, so that max wins when min > max.
// Floating samples keep a NaN. An integer sample has no value for NaN and
// converting one is undefined, so NaN is taken as lying below every bound
// and becomes min (then max when min > max); the clamped value is always
// within the sample type, so the rounding and the final conversion are
// exact.
template <typename T>
T storeClamped(double y, T min, T max) {
  const double lo = static_cast<double>(min);
  const double hi = static_cast<double>(max);
  if constexpr (std::is_floating_point_v<T>) {
    const double t = lo > y ? lo : y;
    return static_cast<T>(hi < t ? hi : t);
  } else {
    const double t = y >= lo ? y : lo;
    return static_cast<T>(roundHalfAway(hi < t ? hi : t));
  }
}

}  // namespace
}  // namespace Zorvan::M
