#pragma once

namespace Zorvan::M {

// A window call's gain factor as its precision uses it: the double factor
// rounded to T when normalising, exactly 1 otherwise, so that a call without
// normalise multiplies by the window alone.
template <typename T>
double windowGain(double factor, bool normalise) {
  return normalise ? static_cast<double>(static_cast<T>(factor)) : 1.0;
}

}  // namespace Zorvan::M
