#pragma once

// The doubles that are no finite number, which settings must refuse.

#include <limits>

namespace Zorvan::Test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace Zorvan::Test
