#pragma once

#include <atomic>

namespace Zorvan {

// A setting that one thread may change while others read it (a reader's
// own auto ranging against a caller asking for the range): held in an
// atomic, so every reader sees the old value or the new one whole, and
// copied like a plain value with the records that hold it.
template <typename T>
class SharedValue {
public:
  SharedValue(T value = T{}) noexcept : m_value(value) {}  // NOLINT: converts like T
  SharedValue(const SharedValue& other) noexcept : m_value(other.load()) {}
  SharedValue& operator=(const SharedValue& other) noexcept {
    store(other.load());
    return *this;
  }
  SharedValue& operator=(T value) noexcept {
    store(value);
    return *this;
  }

  operator T() const noexcept { return load(); }  // NOLINT: reads like T
  T load() const noexcept { return m_value.load(); }
  void store(T value) noexcept { m_value.store(value); }

private:
  std::atomic<T> m_value;
};

}  // namespace Zorvan
