#pragma once

#include <atomic>
#include <cstdint>

namespace Zorvan {

// Start/stop counter of a library. A stop without a matching start leaves the
// count at 0 instead of going negative, so the next start still initialises.
class ReferenceCount {
public:
  // Returns true when this call took the count from 0 to 1.
  bool acquire() { return m_count.fetch_add(1, std::memory_order_acq_rel) == 0; }

  // Returns true when this call took the count from 1 to 0.
  bool release() {
    int64_t current = m_count.load(std::memory_order_acquire);
    while (current > 0) {
      if (m_count.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel))
        return current == 1;
    }
    return false;
  }

  int64_t value() const { return m_count.load(std::memory_order_acquire); }

private:
  std::atomic<int64_t> m_count{0};
};

}  // namespace Zorvan
