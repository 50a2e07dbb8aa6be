/*
 * Compares the value a setter obtained with the one requested and turns a difference into a
 * status, with limits tested before equality.
 */
#include "devices/set_value_status.h"

#include "core/status.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Zorvan {

namespace {

constexpr double kNearZero = 1e-12;

bool isInside(double value, double min, double max) { return min <= value && value <= max; }

}  // namespace

bool is_equal_approx(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b))
    return false;
  // Infinities are settled before the last line, where inf - inf would be NaN and a finite value
  // against inf would pass as inf <= inf.
  if (std::isinf(a))
    return std::isinf(b) && std::signbit(a) == std::signbit(b);
  if (std::isinf(b))
    return false;
  // The relative bound shrinks with the values, so without this 1e-13 and 0 would count as
  // different.
  if (std::fabs(a) < kNearZero && std::fabs(b) < kNearZero)
    return true;
  return std::fabs(a - b) <= DBL_EPSILON * std::max(std::fabs(a), std::fabs(b));
}

// With limits 0 to 10, a request of 12 that yields 10 is clipped, while 3.3 that yields 3 is
// modified.
void set_value_status(double actual, double requested, double min, double max) noexcept {
  // A request a hair beyond a limit that lands on the limit is still clipped.
  if (!isInside(requested, min, max) && isInside(actual, min, max))
    set_status(ZORVAN_HW_STATUS_VALUE_CLIPPED);
  else if (!is_equal_approx(actual, requested))
    set_status(ZORVAN_HW_STATUS_VALUE_MODIFIED);
}

}  // namespace Zorvan
