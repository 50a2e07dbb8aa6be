#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace Zorvan {

// Asks the scheduler for short time slices for the calling thread, which
// mostly sleeps and runs briefly when woken to pass work on. A scheduler
// that honours the request lets such a thread take the CPU from one that
// computes when it wakes, instead of waiting for that thread's slice to run
// out: on a busy machine every hand-off would otherwise cost up to a slice.
// Nothing else about the thread changes; where the request is unknown or
// refused it is dropped.
inline void requestShortSlices() {
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
  struct Attributes {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
  };
  constexpr uint32_t kOther = 0;  // SCHED_OTHER
  constexpr uint64_t kSliceNs = 100'000;
  Attributes attributes{};
  if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0 ||
      attributes.policy != kOther)
    return;
  attributes.size = sizeof attributes;
  attributes.runtime = kSliceNs;
  syscall(SYS_sched_setattr, 0, &attributes, 0);
#endif
}

}  // namespace Zorvan
