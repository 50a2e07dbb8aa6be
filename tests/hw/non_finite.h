#pragma once

// The doubles that are no finite number, which settings must refuse.

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace Zorvan::Test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// A double as JSON for Python's json module, which reads the non-finite
// ones under these names.
inline std::string jsonNumber(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "Infinity" : "-Infinity";
  std::ostringstream text;
  text.precision(17);
  text << value;
  return text.str();
}

}  // namespace Zorvan::Test
