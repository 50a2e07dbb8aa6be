#pragma once
// Spreads independent per-index work over the thread pool. Every index runs
// exactly once whichever thread takes it, so results never depend on the
// number of pool threads.

#include "parallel_for.h"

#include <cstdint>
#include <new>

namespace Zorvan::M {

// body(i) for every i in [0, count): a single index on the calling thread,
// more split over the pool.
template <typename Body>
void forEachIndex(uint64_t count, const Body& body) {
  if (count == 1) {
    body(0);
  } else if (count > 1) {
    try {
      Tp::parallel_for(nullptr, 0, Tp::Span{count}, 1, body);
    } catch (const std::bad_alloc&) {
      // The loop allocates its task records before it starts any task; without
      // them the calling thread does all the work, which gives the same
      // results.
      for (uint64_t i = 0; i < count; ++i)
        body(i);
    }
  }
}

}  // namespace Zorvan::M
