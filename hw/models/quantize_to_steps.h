#pragma once

#include <cmath>

namespace Zorvan {

// The number of whole steps nearest to value (halves away from zero), for a
// counter that holds at most maxSteps. Values not above 0, NaN included,
// give 0; the clamp comes before the division so no quotient can exceed the
// counter.
inline double quantizeToSteps(double maxSteps, double value, double step) {
  if (!(value > 0))
    return 0;
  const double limited = value < maxSteps * step ? value : maxSteps * step;
  return std::round(limited / step);
}

}  // namespace Zorvan
