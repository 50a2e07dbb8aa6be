#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Zorvan::Test {

// The first threads to arrive, as many as the meeting is for, wait for each
// other, so that a test holds that many threads in one place at once; later
// arrivals pass at once.
class Meeting {
public:
  explicit Meeting(size_t size) : m_size(size) {}

  // False when the limit passed before the meeting was complete.
  bool arriveAndWait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    if (++m_arrived >= m_size) {
      m_changed.notify_all();
      return true;
    }
    return m_changed.wait_for(lock, limit, [this] { return m_arrived >= m_size; });
  }

private:
  const size_t m_size;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  size_t m_arrived = 0;
};

}  // namespace Zorvan::Test
