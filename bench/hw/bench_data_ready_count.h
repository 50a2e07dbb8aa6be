#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Zorvan::Bench {

// Data-ready events a stream benchmark has seen, for its reader to wait on.
class DataReadyCount {
public:
  void add() {
    std::lock_guard lock(m_mutex);
    ++m_count;
    m_changed.notify_one();
  }
  // False when none came within ten seconds: the run is broken, not slow.
  bool waitBeyond(uint64_t seen) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count > seen; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_count = 0;
};

}  // namespace Zorvan::Bench
