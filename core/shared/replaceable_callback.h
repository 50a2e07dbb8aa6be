#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace Zorvan {

// A caller's callback that is replaced and called under one lock: replacing
// it waits while it runs on another thread, so callbacks of one kind reach
// the caller one at a time. The lock is recursive and a call keeps its
// callable alive, so a callback may replace itself and then finishes its
// running call as it began.
template <typename... Args>
class ReplaceableCallback {
public:
  using Function = std::function<void(Args...)>;

  // An empty callable switches the callback off. The previous callable is
  // gone when this returns, unless it is the one running on this thread.
  void set(Function function) {
    std::shared_ptr<const Function> replacement;
    if (function)
      replacement = std::make_shared<const Function>(std::move(function));
    const std::lock_guard lock(m_lock);
    m_function.swap(replacement);
    replacement.reset();
  }

  // False when no callable was set, and nothing was called.
  bool call(Args... args) {
    return callIf([] { return true; }, args...);
  }

  // As call, if stillDue() holds once the callback is free: what a call
  // reports may have been overtaken while it waited for the callback to
  // return on another thread. False when nothing was called.
  template <typename StillDue>
  bool callIf(const StillDue& stillDue, Args... args) {
    const std::lock_guard lock(m_lock);
    const std::shared_ptr<const Function> function = m_function;
    if (!function || !stillDue())
      return false;
    const CallMark mark(m_callingThread);
    (*function)(args...);
    return true;
  }

  // Whether the callable runs on this thread (perhaps further up its
  // stack): a call made on another thread waits until it has returned.
  bool isCallingHere() const { return m_callingThread.load() == std::this_thread::get_id(); }

  // Whether a callable is set; hold mutex() to act on the answer.
  bool isSet() {
    const std::lock_guard lock(m_lock);
    return m_function != nullptr;
  }

  std::recursive_mutex& mutex() { return m_lock; }

private:
  // Marks the calling thread for one call; a call nested in it on the same
  // thread leaves the mark as it found it.
  class CallMark {
  public:
    explicit CallMark(std::atomic<std::thread::id>& mark)
        : m_mark(mark), m_outer(mark.exchange(std::this_thread::get_id())) {}
    ~CallMark() { m_mark.store(m_outer); }
    CallMark(const CallMark&) = delete;
    CallMark& operator=(const CallMark&) = delete;

  private:
    std::atomic<std::thread::id>& m_mark;
    const std::thread::id m_outer;
  };

  std::recursive_mutex m_lock;
  std::shared_ptr<const Function> m_function;
  // The thread that runs the callable, written only under the lock.
  std::atomic<std::thread::id> m_callingThread;
};

}  // namespace Zorvan
