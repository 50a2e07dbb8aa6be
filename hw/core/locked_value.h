#pragma once

#include <mutex>
#include <utility>

namespace Zorvan {

// A record that one thread replaces while others read it, too wide for an
// atomic: each read copies it whole under a lock of its own, held for the
// copy only, so a reader never sees half of an old record and half of a new
// one and never waits for anything but another copy.
template <typename T>
class LockedValue {
public:
  LockedValue() = default;
  explicit LockedValue(T value) : m_value(std::move(value)) {}

  T load() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  void store(T value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }

private:
  mutable std::mutex m_mutex;
  T m_value{};
};

}  // namespace Zorvan
