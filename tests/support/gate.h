#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Zorvan::Test {

// A flag one thread raises and others wait for.
class Gate {
public:
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_open; });
  }
  // False when the limit passed before the gate opened.
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_open; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

}  // namespace Zorvan::Test
