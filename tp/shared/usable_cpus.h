#pragma once
// The number of CPUs this thread may run on: its affinity mask, which a
// process started under taskset or in a cgroup cpuset inherits. More workers
// than that only take turns on the same cores.

#include <sched.h>

#include <thread>

namespace Zorvan::Tp {

inline unsigned usableCpuCount() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int allowed = CPU_COUNT(&mask);
    if (allowed > 0)
      return static_cast<unsigned>(allowed);
  }
  // A mask wider than cpu_set_t (over 1024 CPUs) or no answer at all.
  const unsigned reported = std::thread::hardware_concurrency();
  return reported == 0 ? 1 : reported;
}

}  // namespace Zorvan::Tp
