#pragma once

#include "asio.h"
#include "stand_in_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace Zorvan::Nw {

// Keeps the loop going while a caller's code holds one of its threads.
// Every callback of the library runs on a thread of the loop, and what the
// caller does there may take any time: a dialog, a lock of its own, a call
// of another library that waits for this loop's work. The loop has few
// threads, and what such a callback waits for may be exactly what the
// others would bring. So every call into a caller's code is marked
// (CallerCode), and a monitor thread watches the marks: a thread whose
// caller's code has not returned within kLongCallerCode has a stand-in run
// the loop in its place until that code returns. Whatever the caller's code
// waits for, the rule is kept here, not by each wait.
//
// A mark costs two atomic increments on the thread's own counter. The
// monitor sleeps while no caller's code has run for kQuietPolls polls and
// is woken by the next mark; while callbacks come it looks every
// kPollPeriod, so a stand-in comes kLongCallerCode to kLongCallerCode +
// kPollPeriod after the caller's code began. Without long callbacks no
// thread is started.
class LoopMonitor {
public:
  static constexpr std::chrono::milliseconds kLongCallerCode{5};
  static constexpr std::chrono::milliseconds kPollPeriod{2};
  static constexpr size_t kQuietPolls = 25;

  class Slot;

  // Makes the calling thread one that runs the loop, for the lifetime of the
  // object: its callers' code is watched.
  class LoopThread {
  public:
    explicit LoopThread(LoopMonitor& monitor);
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

  private:
    LoopMonitor& m_monitor;
    std::unique_ptr<Slot> m_slot;
  };

  LoopMonitor(boost::asio::io_context& context, std::string standInName);
  // The monitor must have been stopped and the loop's threads joined.
  ~LoopMonitor();
  LoopMonitor(const LoopMonitor&) = delete;
  LoopMonitor& operator=(const LoopMonitor&) = delete;

  // Starts the monitor's thread.
  void start();
  // Stops and joins the monitor's thread: no stand-in is called from here
  // on. Stand-ins already running leave as their callers' code returns, or
  // when the loop stops; joinStandIns joins them.
  void stop();
  // After the loop has stopped: every stand-in has left when this returns.
  void joinStandIns();

  // Stand-ins that have not left the loop yet, and all ever started.
  size_t standInsRunning() { return m_standIns.running(); }
  size_t standInsStarted() { return m_standIns.started(); }

  // The calling thread runs a caller's code, and then has returned from
  // it; nested calls count once, off the loop nothing happens.
  static void callerCodeBegins() noexcept;
  static void callerCodeEnds() noexcept;

private:
  void run();
  // Under m_mutex: looks at every loop thread once, calls stand-ins for the
  // caller's code that has run long; whether any caller's code runs.
  bool pollLocked();
  bool anyCallerCodeLocked() const;
  void standInFor(Slot& slot, uint64_t marks);
  void dismissStandIn(Slot& slot) noexcept;
  // From a mark, when the monitor sleeps.
  void wake() noexcept;

  StandInThreads m_standIns;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // The loop's threads, under m_mutex.
  std::list<Slot*> m_slots;
  bool m_stopping = false;
  bool m_woken = false;
  // Set by the monitor before it sleeps, taken by the first mark after.
  std::atomic<bool> m_asleep{false};
  std::thread m_thread;
};

// Marks, while it lives, the calling thread as running a caller's code.
class CallerCode {
public:
  CallerCode() noexcept { LoopMonitor::callerCodeBegins(); }
  ~CallerCode() { LoopMonitor::callerCodeEnds(); }
  CallerCode(const CallerCode&) = delete;
  CallerCode& operator=(const CallerCode&) = delete;
};

// Calls a caller's function: every callback of the library goes through here.
template <typename Function, typename... Args>
decltype(auto) callCaller(const Function& function, Args&&... args) {
  const CallerCode mark;
  return function(std::forward<Args>(args)...);
}

}  // namespace Zorvan::Nw
