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
#include <optional>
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
// A mark reads the clock and writes the thread's own slot: when its code
// began, and a counter. The monitor looks when the earliest running code
// is due, never sooner than kLongCallerCode after its last look; while code
// keeps beginning it looks at least every kLookPeriod, and once a look finds
// none begun since the one before and none running that it has not stood in
// for, it sleeps until the next mark wakes it. Woken after a sleep of
// kLookPeriod or more (callbacks are sparse), a look that finds nothing
// running sleeps again at once. So it wakes about once for a short callback
// while they are sparse (twice for one that runs past the monitor's wake-up),
// about 1 / kLookPeriod times a second while they are dense (twice that at
// most, while every look finds code running), and never while none comes;
// a stand-in comes kLongCallerCode to
// kLongCallerCode * 2 after the caller's code began. Before it calls one it
// reads the code's marks again, after its clock reading: the code it stands
// in for has run from its beginning until then, however long the monitor
// was held up. Without long callbacks no thread is started.
class LoopMonitor {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kLongCallerCode{5};
  static constexpr std::chrono::milliseconds kLookPeriod{10};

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

  // Test seam, never set by the library: where a test may hold the monitor
  // so that the window it guards opens in every run. Look: as it reads the
  // clock for a look, before it reads the marks. Sleep: when it has found
  // nothing to watch, before it says it sleeps and looks a last time; held
  // without its lock, so that loop threads may begin and leave. Due: it has
  // found a caller's code due a stand-in, before it calls one. StandInCalled:
  // a stand-in has been called for a thread, which has not been told of it
  // yet. Look, Due and StandInCalled hold the lock that loop threads take as
  // they begin and leave.
  enum class Moment { Look, Sleep, Due, StandInCalled };
  using MomentHook = void (*)(Moment);
  static void setMomentHook(MomentHook hook) noexcept;
  // Whether the monitor sleeps until the next mark.
  bool asleep() const noexcept { return m_asleep.load(); }

private:
  // What a look found: when to look next, if at all before the next mark.
  struct Look {
    Clock::time_point at;
    std::optional<Clock::time_point> next;
  };

  void run();
  // Under m_mutex: looks at every loop thread once and calls stand-ins for
  // the caller's code that has run long.
  Look lookLocked();
  // Under m_mutex: whether a caller's code began since the last look.
  bool anyBeganSinceLookLocked() const;
  void standInFor(Slot& slot, uint64_t marks);
  void dismissStandIn(Slot& slot) noexcept;
  // From a mark, when the monitor sleeps.
  void wake() noexcept;
  static void atMoment(Moment moment);

  StandInThreads m_standIns;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // The loop's threads, under m_mutex.
  std::list<Slot*> m_slots;
  bool m_stopping = false;
  bool m_woken = false;
  // Set by the monitor before it sleeps, taken by the first mark after.
  std::atomic<bool> m_asleep{false};
  // Set when the monitor wakes from a sleep of kLookPeriod or more, until
  // its next look: the mark that woke it came alone.
  bool m_wokeFromLongSleep = false;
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
