#pragma once

// Arithmetic that the verification rules share.

#include <cstdint>

namespace Zorvan {

// v moved into [lo, hi]: first up to lo, then down to hi, so hi wins when
// the bounds cross. A NaN v stays NaN (std::min and std::max would drop it
// or keep it depending on the order of their arguments).
template <typename T>
T clampHighWins(T v, T lo, T hi) {
  if (v < lo)
    v = lo;
  if (v > hi)
    v = hi;
  return v;
}

// The largest count of units of unitSize that fits limit, when count units
// do not: count * unitSize > limit, decided by division so that no product
// can overflow. A unit of size 0 is never limited.
inline uint64_t fitCount(uint64_t count, uint64_t unitSize, uint64_t limit) {
  if (unitSize != 0 && count > limit / unitSize)
    return limit / unitSize;
  return count;
}

}  // namespace Zorvan
