#pragma once

#include <cstdint>
#include <limits>

namespace Zorvan {

// A sample count from a double, truncated toward zero: negative and NaN
// values give 0, values beyond the type its largest value.
inline uint64_t truncatedCount(double x) {
  if (!(x > 0))
    return 0;
  if (x >= 18446744073709551616.0)
    return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

}  // namespace Zorvan
