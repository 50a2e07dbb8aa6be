#pragma once
// The vector minimum/maximum, shared by the bodies of every instruction set.
// Include it only in a translation unit compiled for one instruction set:
// its functions have internal linkage on purpose, so each such unit keeps its
// own copy and the linker can never hand one set's code to another.

#include "reduce_bodies.h"

namespace Zorvan::M {
namespace {

// The first vector starts the lanes, every further whole vector is folded in
// lane by lane, the lanes are reduced, then the remainder's own extremes are
// folded in. Counts below one vector take the plain loop.
template <class W>
Extremes<typename W::T> minmaxVectors(const typename W::T* data, uint64_t count) {
  using T = typename W::T;
  if (count < W::lanes)
    return minmaxPlain(data, count);
  const uint64_t whole = count - count % W::lanes;
  typename W::V lo = W::load(data), hi = lo;
  for (uint64_t i = W::lanes; i < whole; i += W::lanes) {
    const typename W::V v = W::load(data + i);
    lo = W::min(lo, v);
    hi = W::max(hi, v);
  }
  T lanes[W::lanes];
  W::store(lanes, lo);
  Extremes<T> e{minmaxPlain(lanes, W::lanes).minimum, T{}};
  W::store(lanes, hi);
  e.maximum = minmaxPlain(lanes, W::lanes).maximum;
  if (whole < count) {
    const Extremes<T> rest = minmaxPlain(data + whole, count - whole);
    if (rest.minimum < e.minimum)
      e.minimum = rest.minimum;
    if (rest.maximum > e.maximum)
      e.maximum = rest.maximum;
  }
  return e;
}

}  // namespace
}  // namespace Zorvan::M
