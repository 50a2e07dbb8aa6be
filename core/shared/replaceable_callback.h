#pragma once

#include "thread_wait.h"

#include <atomic>
#include <chrono>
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
// running call as it began. A wait for a callback that runs on another
// thread is announced through the announcer given, so that a pool thread
// that waits here keeps its pool's work going.
template <typename... Args>
class ReplaceableCallback {
public:
  using Function = std::function<void(Args...)>;

  explicit ReplaceableCallback(const ThreadWaitAnnouncer* announcer = nullptr)
      : m_announcer(announcer) {}

  // An empty callable switches the callback off. The previous callable is
  // gone when this returns, unless it is the one running on this thread.
  void set(Function function) {
    std::shared_ptr<const Function> replacement;
    if (function)
      replacement = std::make_shared<const Function>(std::move(function));
    const std::unique_lock lock = lockAnnounced();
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
    const std::unique_lock lock = lockAnnounced();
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
    const std::unique_lock lock = lockAnnounced();
    return m_function != nullptr;
  }

  std::recursive_mutex& mutex() { return m_lock; }

private:
  // The lock; a wait for a callback running on another thread is
  // announced unless the callback returns within a moment, as most do.
  std::unique_lock<std::recursive_mutex> lockAnnounced() {
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (lock.owns_lock())
      return lock;
    const auto unannounced = std::chrono::steady_clock::now() + kUnannouncedWait;
    do {
      std::this_thread::yield();
      if (lock.try_lock())
        return lock;
    } while (std::chrono::steady_clock::now() < unannounced);
    const AnnouncedWait wait(m_announcer);
    lock.lock();
    return lock;
  }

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

  static constexpr std::chrono::milliseconds kUnannouncedWait{1};

  const ThreadWaitAnnouncer* const m_announcer;
  std::recursive_mutex m_lock;
  std::shared_ptr<const Function> m_function;
  // The thread that runs the callable, written only under the lock.
  std::atomic<std::thread::id> m_callingThread;
};

}  // namespace Zorvan
