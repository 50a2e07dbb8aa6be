#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace Zorvan::Test {

// Collects what a callback reports, for any thread to wait on.
template <typename T>
class Recorder {
public:
  explicit Recorder(std::chrono::milliseconds patience = std::chrono::seconds(10))
      : m_patience(patience) {}

  void add(T value) {
    std::lock_guard lock(m_mutex);
    m_values.push_back(std::move(value));
    m_changed.notify_all();
  }
  std::vector<T> values() const {
    std::lock_guard lock(m_mutex);
    return m_values;
  }
  // False when the patience passed before count values arrived.
  bool waitForCount(size_t count) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, m_patience, [&] { return m_values.size() >= count; });
  }

private:
  const std::chrono::milliseconds m_patience;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<T> m_values;
};

} // namespace Zorvan::Test
