#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace Zorvan {

namespace ThreadSlice {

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

constexpr uint32_t kOther = 0;            // SCHED_OTHER
constexpr uint64_t kResetOnFork = 0x01;   // SCHED_FLAG_RESET_ON_FORK
constexpr uint64_t kShortSliceNs = 100'000;

inline bool readAttributes(Attributes& attributes) {
#if defined(SYS_sched_getattr)
  attributes = {};
  return syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0;
#else
  return false;
#endif
}

inline bool writeAttributes(Attributes attributes) {
#if defined(SYS_sched_setattr)
  attributes.size = sizeof attributes;
  return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
#else
  return false;
#endif
}

}  // namespace ThreadSlice

// The time slice the scheduler gives the calling thread, in nanoseconds; 0
// where the kernel does not say.
inline uint64_t currentTimeSlice() {
  ThreadSlice::Attributes attributes;
  return ThreadSlice::readAttributes(attributes) && attributes.policy == ThreadSlice::kOther
             ? attributes.runtime
             : 0;
}

// Asks the scheduler for short time slices for the calling thread, which
// mostly sleeps and runs briefly when woken to pass work on. A scheduler
// that honours the request lets such a thread take the CPU from one that
// computes when it wakes, instead of waiting for that thread's slice to run
// out: on a busy machine every hand-off would otherwise cost up to a slice.
//
// The request is the library's, for this thread alone: a thread or process
// started from it, a caller's from inside a callback among them, begins
// with the scheduler's defaults, as the kernel resets each child. That
// reset would also take a negative nice value away, which a thread here
// has only from a caller that chose it: such a thread asks for nothing.
// Where the slice is not shortened the request is taken back whole, so
// nothing about the thread changes.
inline void requestShortSlices() {
  using namespace ThreadSlice;
  Attributes original;
  if (!readAttributes(original) || original.policy != kOther || original.nice < 0)
    return;
  Attributes request = original;
  request.runtime = kShortSliceNs;
  request.flags |= kResetOnFork;
  if (writeAttributes(request) && currentTimeSlice() >= original.runtime)
    writeAttributes(original);
}

}  // namespace Zorvan
