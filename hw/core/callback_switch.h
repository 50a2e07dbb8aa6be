#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Zorvan {

// The caller's callbacks of one library context, switched off together by
// the last fini: a callback that has not begun by then never begins, and
// the fini waits for those that run, so that the caller may free what they
// use once it has returned. Switching off waits for nothing; the wait is
// separate. A fini inside a callback cannot wait for itself, nor for others
// that may wait for it: it waits only until every callback let through
// before the switch went off has been called.
class CallbackSwitch {
public:
  // One call of a caller's callback, counted while it lives; false, and
  // nothing counted, once the switch is off.
  class Call {
  public:
    explicit Call(CallbackSwitch& callbacks) noexcept;
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    explicit operator bool() const noexcept { return m_callbacks != nullptr; }
    // Right before the caller's function is called: from here on a fini
    // made inside another callback no longer waits for this one.
    void calling() noexcept;

  private:
    CallbackSwitch* m_callbacks;
    bool m_calling = false;
  };

  void switchOff() noexcept;
  // Returns once no callback runs; the switch must be off. Made on a thread
  // inside a caller's callback, returns once every callback let through
  // before the switch went off has been called: between the switch and the
  // caller's function there is only the library's own code, which waits
  // for nothing.
  void waitUntilNoneRuns() noexcept;
  // Whether the calling thread runs a caller's callback of any context.
  static bool isCallingBackHere() noexcept;

private:
  void ended() noexcept;
  void calledOrLeft() noexcept;
  void notifyWaiters() noexcept;

  std::atomic<bool> m_on{true};
  std::atomic<size_t> m_running{0};
  // Of those, the ones let through whose caller's function is not called
  // yet.
  std::atomic<size_t> m_uncalled{0};
  std::mutex m_mutex;
  std::condition_variable m_noneRuns;
};

}  // namespace Zorvan
