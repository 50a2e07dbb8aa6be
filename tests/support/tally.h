#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Zorvan::Test {

// Counts what a callback reports, for any thread to wait on.
class Tally {
public:
  explicit Tally(std::chrono::milliseconds patience = std::chrono::seconds(10))
      : m_patience(patience) {}

  void add() {
    std::lock_guard lock(m_mutex);
    ++m_count;
    m_changed.notify_all();
  }
  uint64_t count() const {
    std::lock_guard lock(m_mutex);
    return m_count;
  }
  // False when the patience passed before the count reached n.
  bool waitFor(uint64_t n) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, m_patience, [&] { return m_count >= n; });
  }

private:
  const std::chrono::milliseconds m_patience;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  uint64_t m_count = 0;
};

}  // namespace Zorvan::Test
