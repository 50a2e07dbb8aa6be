#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace Zorvan {

// A shared_ptr that threads read and replace at once, under a lock of its
// own. In place of std::atomic<std::shared_ptr>: libstdc++ 12 ends its load
// with a relaxed unlock, so a reader's read of the pointer races with the
// next writer's (ThreadSanitizer says so). A replaced value is released
// after the lock, since its last owner's destructor may do anything.
template <typename T>
class SharedSlot {
public:
  std::shared_ptr<T> load() const {
    std::lock_guard lock(m_lock);
    return m_value;
  }

  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard lock(m_lock);
    m_value.swap(value);
    return value;
  }

  void store(std::shared_ptr<T> value) { exchange(std::move(value)); }

  // Stores value unless the slot holds one already; returns what it holds.
  std::shared_ptr<T> storeIfEmpty(std::shared_ptr<T> value) {
    std::lock_guard lock(m_lock);
    if (!m_value)
      m_value = std::move(value);
    return m_value;
  }

private:
  mutable std::mutex m_lock;
  std::shared_ptr<T> m_value;
};

}  // namespace Zorvan
