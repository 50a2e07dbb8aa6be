#pragma once

#include <atomic>

namespace Zorvan {

// The caller's callbacks of one library context, switched off together by
// the last fini: a callback that has not begun by then never begins, one
// that runs finishes. Switching off waits for nothing, so a fini made
// inside a callback, or while another thread runs one, returns at once.
class CallbackSwitch {
public:
  bool isOn() const noexcept { return m_on.load(std::memory_order_acquire); }
  void switchOff() noexcept { m_on.store(false, std::memory_order_release); }

private:
  std::atomic<bool> m_on{true};
};

}  // namespace Zorvan
