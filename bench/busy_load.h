#pragma once
// Load for the benchmarks that measure a path on a busy machine.

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Zorvan::Bench {

// One thread spinning on each CPU of the process's affinity mask, each
// pinned to its CPU, for as long as the object lives: every hand-off to a
// sleeping thread then has to take a CPU from a thread that wants it.
// With everyNthCpu above 1 only the first CPU of every that many is
// loaded: a machine busy, but not fully, where a path that hands its work
// from thread to thread shows whether each hand-off finds the free CPU.
class BusyLoad {
public:
  explicit BusyLoad(unsigned everyNthCpu = 1) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
      return;
    unsigned seen = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &cpus) || seen++ % everyNthCpu != 0)
        continue;
      m_threads.emplace_back([this] {
        while (!m_stop.load(std::memory_order_relaxed)) {
        }
      });
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pthread_setaffinity_np(m_threads.back().native_handle(), sizeof one, &one);
    }
  }
  ~BusyLoad() {
    m_stop.store(true);
    for (std::thread& thread : m_threads)
      thread.join();
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

private:
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};

}  // namespace Zorvan::Bench
