#pragma once

#include <numbers>

namespace Zorvan::M {

// A whole turn in radians; doubling pi is exact.
inline constexpr double twoPi = 2 * std::numbers::pi;

}  // namespace Zorvan::M
