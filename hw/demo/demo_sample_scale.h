#pragma once
// How a level in channel units becomes a sample of the channel's raw type.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace Zorvan {

struct DemoSampleScale {
  // Raw codes of the integer sample types.
  double rawMin = 0, rawZero = 0, rawMax = 0;
  // Channel units per raw code.
  double lsb = 0;
  // The input range: the clamping bounds of float32 samples.
  double rangeMin = 0, rangeMax = 0;

  // The raw position of v before rounding, clamped to the raw codes. Clamping
  // first keeps codes from wrapping; a value that is not a number gives
  // rawMin.
  double unroundedCode(double v) const {
    return std::min(rawMax, std::max(rawMin, rawZero + v / lsb));
  }
  // The nearest code, halves away from zero.
  double code(double v) const { return std::round(unroundedCode(v)); }
  double clampToRange(double v) const { return std::min(rangeMax, std::max(rangeMin, v)); }

  // The sample of a level in channel units.
  template <typename T>
  T level(double v) const {
    if constexpr (std::is_floating_point_v<T>)
      return static_cast<T>(clampToRange(v));
    else
      return static_cast<T>(code(v));
  }
};

}  // namespace Zorvan
