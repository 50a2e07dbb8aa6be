// A caller's code that holds a thread of the library's loop for longer than
// a few milliseconds has a stand-in run the loop in its place until it
// returns; short code starts no thread. The holders here meet first, so
// that both I/O threads are held at once in every run, and the loop's work
// that must go on meanwhile is a handler posted after them.

#include "messaging/frame.h"
#include "messaging/io_context.h"
#include "messaging/loop_monitor.h"
#include "connection_support.h"

#include "support/gate.h"
#include "support/meeting.h"
#include "support/threads.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(20);
// How long a holder holds at most: well past kBound, so that a loop that
// stands still while it holds fails its wait of kBound in every run.
constexpr auto kLongestHold = kBound * 3;
// When the last stand-in of several rounds of code that waits for its own
// comes at the latest: the header says 5 ms, and the monitor looks at code
// at most 5 ms after it is due; the rest is room for a loaded machine, whose
// fastest round still comes within it.
constexpr auto kLatestStandIn = std::chrono::milliseconds(25);
// Well below the time after which the monitor calls a stand-in.
constexpr auto kShortWork = LoopMonitor::kLongCallerCode * 3 / 5;

IoContext& loop() { return *libraryIoContext(); }

size_t loopThreads() {
  return threadsNamed("nw-iocontext-0") + threadsNamed("nw-iocontext-1") +
         threadsNamed("nw-stand-in");
}

// Where a holder's code holds: in the caller's code the library called, or
// in code it called again inside it at once (a callback that calls the
// library, which calls another callback).
enum class Nesting { None, InnerCallHolds };

// Handlers that run a caller's code on every I/O thread at once, each
// holding its thread until released; inside, before it holds, each runs
// what the test gives it.
class Holders {
public:
  explicit Holders(std::function<void()> inside = [] {}, Nesting nesting = Nesting::None)
      : m_standInsBefore(loop().standInsStarted()) {
    auto meeting = std::make_shared<Meeting>(IoContext::threadCount);
    for (size_t index = 0; index < IoContext::threadCount; ++index) {
      auto returned = std::make_shared<std::promise<void>>();
      m_returned.push_back(returned->get_future());
      boost::asio::post(loop().context(), [=, released = m_released] {
        const auto hold = [&] {
          meeting->arriveAndWait(kBound);
          inside();
          released.wait_for(kLongestHold);
        };
        if (nesting == Nesting::InnerCallHolds)
          callCaller([&] { callCaller(hold); });
        else
          callCaller(hold);
        returned->set_value();
      });
    }
  }
  ~Holders() { release(); }

  // Stand-ins called since the holders were posted.
  size_t standInsCalled() const { return loop().standInsStarted() - m_standInsBefore; }

  void release() {
    if (m_releasedOnce)
      return;
    m_releasedOnce = true;
    m_release.set_value();
    for (std::future<void>& returned : m_returned) {
      if (returned.wait_for(kBound) != std::future_status::ready)
        endOnDeadlock("a holder did not return once released");
    }
  }

private:
  const size_t m_standInsBefore;
  std::promise<void> m_release;
  std::shared_future<void> m_released = m_release.get_future().share();
  bool m_releasedOnce = false;
  std::vector<std::future<void>> m_returned;
};

// Holds the loop's monitor at one of its moments (its test seam), the first
// time it gets there once armed, until released: what a test does meanwhile
// falls into the window that moment opens, in every run. Counts, armed or
// not, how often the monitor has got there.
class MonitorHold {
public:
  explicit MonitorHold(LoopMonitor::Moment moment) : m_moment(moment) {
    LoopMonitor::setMomentHook(&MonitorHold::at);
  }
  ~MonitorHold() {
    release();
    std::lock_guard lock(state().mutex);
    state().armed[index()] = false;
  }
  MonitorHold(const MonitorHold&) = delete;
  MonitorHold& operator=(const MonitorHold&) = delete;

  void arm() {
    std::lock_guard lock(state().mutex);
    state().armed[index()] = true;
    state().held[index()] = false;
    state().released[index()] = false;
  }
  // Whether the monitor got there within the bound.
  bool waitHeld() {
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, kBound, [this] { return state().held[index()]; });
  }
  void release() {
    std::lock_guard lock(state().mutex);
    state().released[index()] = true;
    state().changed.notify_all();
  }
  size_t reached() const {
    std::lock_guard lock(state().mutex);
    return state().reached[index()];
  }

private:
  static constexpr size_t kMoments = 4;
  // Lives as long as the program: the monitor may still be on its way out
  // of the hook as a hold goes.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed[kMoments] = {};
    bool held[kMoments] = {};
    bool released[kMoments] = {};
    size_t reached[kMoments] = {};
  };
  static State& state() {
    static State shared;
    return shared;
  }
  size_t index() const { return static_cast<size_t>(m_moment); }

  static void at(LoopMonitor::Moment moment) {
    const auto index = static_cast<size_t>(moment);
    std::unique_lock lock(state().mutex);
    ++state().reached[index];
    if (!state().armed[index])
      return;
    state().armed[index] = false;
    state().held[index] = true;
    state().changed.notify_all();
    state().changed.wait_for(lock, kBound, [index] { return state().released[index]; });
  }

  const LoopMonitor::Moment m_moment;
};

// Holds the monitor before it sleeps, woken first by a caller's code that
// returns at once, as it may have gone to sleep before the hold was armed.
bool holdBeforeItSleeps(MonitorHold& hold) {
  hold.arm();
  boost::asio::post(loop().context(), [] { callCaller([] {}); });
  return hold.waitHeld();
}

// A caller's code on the loop that returns once the monitor is held where
// the hold is armed for, and the monitor released once it has returned;
// false when the monitor did not get there.
bool codeReturnsWhileTheMonitorIsHeld(MonitorHold& hold) {
  hold.arm();
  auto returned = std::make_shared<std::promise<void>>();
  std::future<void> done = returned->get_future();
  boost::asio::post(loop().context(), [&hold, returned] {
    callCaller([&] { hold.waitHeld(); });
    returned->set_value();
  });
  const bool held = hold.waitHeld();
  if (done.wait_for(kBound) != std::future_status::ready)
    endOnDeadlock("the caller's code did not return");
  hold.release();
  return held;
}

// Once the monitor has gone to sleep again, nothing having run since, it has
// called no stand-in since the count was before.
void expectNoStandInSince(size_t before) {
  ASSERT_TRUE(eventually([] { return loop().monitorAsleep(); }))
      << "the monitor did not go to sleep again";
  EXPECT_EQ(loop().standInsStarted(), before) << "a stand-in for code that had returned";
}

// Whether a handler posted now runs within the bound.
bool loopRuns() {
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> done = ran->get_future();
  boost::asio::post(loop().context(), [ran] { ran->set_value(); });
  return done.wait_for(kBound) == std::future_status::ready;
}

class LoopMonitorTest : public testing::Test {
protected:
  void SetUp() override { zorvan_nw_init(); }
  void TearDown() override { zorvan_nw_fini(); }

  // A caller's code on the loop that waits until a stand-in has been called
  // since its handler began; how long after the code began it came, or
  // kBound when none came. It returns only once the count has moved, so that
  // it moves for that call alone: the monitor calls no stand-in for a call
  // that has returned, nor a second one for a call.
  static Clock::duration timeUntilItsStandInComes() {
    auto came = std::make_shared<std::promise<Clock::duration>>();
    std::future<Clock::duration> cameAfter = came->get_future();
    boost::asio::post(loop().context(), [came] {
      const size_t before = loop().standInsStarted();
      const auto start = Clock::now();
      callCaller([&] {
        while (loop().standInsStarted() == before && Clock::now() - start < kBound)
          std::this_thread::sleep_for(std::chrono::microseconds(100));
      });
      came->set_value(Clock::now() - start);
    });
    if (cameAfter.wait_for(kBound * 2) != std::future_status::ready)
      endOnDeadlock("a caller's code waiting for its stand-in did not return");
    return cameAfter.get();
  }

  // The loop runs while the holders hold, also long after their stand-ins
  // came, with one stand-in for each held thread, which all leave once the
  // holders return.
  static void expectOneStandInForEachHolderWhileItHolds(Holders& holders) {
    EXPECT_TRUE(loopRuns()) << "the loop stood still while its threads were held";
    // Far past a stand-in's first look at its dismissal.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(loopRuns()) << "the loop stopped while its threads were still held";
    EXPECT_EQ(holders.standInsCalled(), IoContext::threadCount);
    EXPECT_EQ(loop().standInCount(), IoContext::threadCount);
    holders.release();
    EXPECT_TRUE(eventually([] { return loop().standInCount() == 0; }))
        << loop().standInCount() << " stand-ins still run";
    EXPECT_TRUE(eventually([] { return loopThreads() == IoContext::threadCount; }))
        << loopThreads() << " threads run the loop once nothing holds it";
    EXPECT_EQ(holders.standInsCalled(), IoContext::threadCount);
  }
};

TEST_F(LoopMonitorTest, CallerCodeThatRunsLongHasAStandInUntilItReturns) {
  Holders holders;
  expectOneStandInForEachHolderWhileItHolds(holders);
}

// A caller's code that calls the library, which calls the caller's code
// again at once: the inner call's return, after the stand-in came, leaves
// the outer call's stand-in in place.
TEST_F(LoopMonitorTest, NestedCallerCodeHasOneStandIn) {
  Holders holders([] {
    if (!eventually([] { return loop().standInCount() == IoContext::threadCount; }))
      return;
    callCaller([] {});
  });
  expectOneStandInForEachHolderWhileItHolds(holders);
}

// A caller's code that calls the library, which calls the caller's code
// again at once, and the inner call holds: the outer call's mark keeps the
// thread watched, so each held thread has its stand-in.
TEST_F(LoopMonitorTest, NestedCallerCodeThatHoldsHasAStandIn) {
  Holders holders([] {}, Nesting::InnerCallHolds);
  expectOneStandInForEachHolderWhileItHolds(holders);
}

// Code that runs for less than the monitor waits starts no thread: every
// stand-in called belongs to a caller's call that did run that long, as
// timed around it from outside (on a loaded machine some do). One call at a
// time, so that the calls themselves load the machine little.
TEST_F(LoopMonitorTest, ShortCallerCodeStartsNoThread) {
  constexpr size_t kCalls = 200;
  size_t longCalls = 0;
  const size_t before = loop().standInsStarted();
  for (size_t index = 0; index < kCalls; ++index) {
    std::promise<bool> ran;
    boost::asio::post(loop().context(), [&ran] {
      const auto start = Clock::now();
      callCaller([&] {
        while (Clock::now() - start < kShortWork) {
        }
      });
      ran.set_value(Clock::now() - start >= LoopMonitor::kLongCallerCode);
    });
    std::future<bool> done = ran.get_future();
    if (done.wait_for(kBound) != std::future_status::ready)
      endOnDeadlock("a short call did not return");
    longCalls += done.get() ? 1 : 0;
  }
  EXPECT_LE(loop().standInsStarted() - before, longCalls)
      << "stand-ins for calls of " << kShortWork.count() << " ms";
  EXPECT_TRUE(eventually([] { return loop().standInCount() == 0; }));
}

// No stand-in comes before the caller's code has run kLongCallerCode, timed
// from before the call: the code watches the count of stand-ins from the
// inside until its own comes. A monitor that called one for code it saw
// twice, however briefly, does so within a few milliseconds in some rounds
// at any load, while the calls of the test above, stretched by a loaded
// machine, may well outnumber its stand-ins. Each call returns only once the
// count has moved, so that it moves for that call alone: the monitor calls
// no stand-in for a call that has returned, nor a second one for a call.
TEST_F(LoopMonitorTest, NoStandInComesBeforeTheCodeHasRunLong) {
  constexpr size_t kRounds = 200;
  for (size_t round = 0; round < kRounds; ++round) {
    const Clock::duration after = timeUntilItsStandInComes();
    ASSERT_LT(after, kBound) << "no stand-in came in round " << round;
    EXPECT_GE(after, LoopMonitor::kLongCallerCode)
        << "a stand-in came "
        << std::chrono::duration_cast<std::chrono::microseconds>(after).count()
        << " us after the caller's code began, in round " << round;
  }
}

// A stand-in comes a few milliseconds after the code has run long: in the
// fastest of several rounds, as one round may be held up by a loaded
// machine, while a monitor that came too late is too late in every round.
TEST_F(LoopMonitorTest, AStandInComesSoonAfterTheCodeHasRunLong) {
  constexpr size_t kRounds = 50;
  Clock::duration fastest = Clock::duration::max();
  for (size_t round = 0; round < kRounds && fastest >= kLatestStandIn; ++round)
    fastest = std::min(fastest, timeUntilItsStandInComes());
  EXPECT_LT(fastest, kLatestStandIn)
      << "the fastest stand-in of " << kRounds << " rounds came "
      << std::chrono::duration_cast<std::chrono::microseconds>(fastest).count()
      << " us after the caller's code began";
}

// A monitor held up as it takes the time for a look, while the code it was
// woken for returns, stands in for nothing once it goes on: the code's time
// is measured up to a clock reading taken before marks that show it still
// running. Both threads' code begins while the monitor is held before it
// sleeps, so that its look finds both running, whichever it reads first.
TEST_F(LoopMonitorTest, AMonitorHeldAtItsClockStandsInForNoCodeThatReturnedMeanwhile) {
  MonitorHold beforeSleep(LoopMonitor::Moment::Sleep);
  MonitorHold atLook(LoopMonitor::Moment::Look);
  ASSERT_TRUE(holdBeforeItSleeps(beforeSleep)) << "the monitor did not go to sleep";
  const size_t before = loop().standInsStarted();
  Gate began;
  std::optional<Holders> holders;
  holders.emplace([&] {
    began.open();
    atLook.waitHeld();
  });
  ASSERT_TRUE(began.waitFor(kBound)) << "the caller's code did not begin";
  atLook.arm();
  beforeSleep.release();
  ASSERT_TRUE(atLook.waitHeld()) << "the monitor did not look at the code";
  holders.reset();
  // Far past the time after which code still running would have a stand-in.
  std::this_thread::sleep_for(LoopMonitor::kLongCallerCode * 4);
  atLook.release();
  expectNoStandInSince(before);
}

// Code that begins as the monitor is about to sleep, after its last look:
// the monitor looks once more after it says it sleeps, so that the code's
// mark, which did not wake it, is seen, and the code has its stand-in.
TEST_F(LoopMonitorTest, CodeThatBeginsAsTheMonitorGoesToSleepHasAStandIn) {
  MonitorHold beforeSleep(LoopMonitor::Moment::Sleep);
  ASSERT_TRUE(holdBeforeItSleeps(beforeSleep)) << "the monitor did not go to sleep";
  Meeting met(IoContext::threadCount + 1);
  Holders holders([&] { met.arriveAndWait(kBound); });
  ASSERT_TRUE(met.arriveAndWait(kBound)) << "the holders did not begin";
  beforeSleep.release();
  expectOneStandInForEachHolderWhileItHolds(holders);
}

// The code returns while the monitor, which found it due a stand-in, is held
// before it calls one: it calls none for code that no longer runs. A
// monitor that did called a second stand-in for code whose first had just
// been dismissed, which a caller's code of the next round, watching the
// count, took for its own long before it had run 5 ms.
TEST_F(LoopMonitorTest, AMonitorHeldOnceCodeIsDueCallsNoStandInForItOnceItHasReturned) {
  const size_t before = loop().standInsStarted();
  MonitorHold due(LoopMonitor::Moment::Due);
  ASSERT_TRUE(codeReturnsWhileTheMonitorIsHeld(due)) << "the monitor found no code due a stand-in";
  expectNoStandInSince(before);
}

// The code returns once its stand-in has been called, before the monitor
// tells its thread of it: the monitor looks at the marks again and dismisses
// the stand-in, which leaves.
TEST_F(LoopMonitorTest, AStandInForCodeThatReturnedBeforeItWasToldLeaves) {
  MonitorHold standInCalled(LoopMonitor::Moment::StandInCalled);
  ASSERT_TRUE(codeReturnsWhileTheMonitorIsHeld(standInCalled)) << "no stand-in was called";
  EXPECT_TRUE(eventually([] { return loop().standInCount() == 0; }, std::chrono::seconds(10)))
      << "the stand-in stayed after its code had returned";
  EXPECT_EQ(loop().standInsStarted(), 1u);
}

// Short caller's code on the loop, one call each gap; returns once the last
// has run.
void callShortCodeEvery(Clock::duration gap, size_t calls) {
  auto last = std::make_shared<std::promise<void>>();
  for (size_t index = 0; index < calls; ++index) {
    const bool isLast = index + 1 == calls;
    boost::asio::post(loop().context(), [last, isLast] {
      callCaller([] {});
      if (isLast)
        last->set_value();
    });
    std::this_thread::sleep_for(gap);
  }
  if (last->get_future().wait_for(kBound) != std::future_status::ready)
    endOnDeadlock("the last short call did not run");
}

// How often the monitor looks while short callbacks come, counted at its
// seam: never on a short period of its own while any come, however sparse.
TEST_F(LoopMonitorTest, TheMonitorLooksAtMostTwiceForEachCallbackThatComesAlone) {
  constexpr size_t kCalls = 20;
  // Let the monitor fall asleep after whatever started the library.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const MonitorHold looks(LoopMonitor::Moment::Look);
  const size_t before = looks.reached();
  callShortCodeEvery(std::chrono::milliseconds(30), kCalls);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Twice for a call at most (a call that runs past the monitor's wake-up
  // is looked at once more); a monitor that looks on a short period while
  // calls come does dozens of times as often.
  EXPECT_LE(looks.reached() - before, 2 * kCalls);
}

// A short callback that comes after the monitor has slept a look period is
// looked at once: the monitor, held at that look until the callback has
// returned, finds it gone and sleeps again at once, instead of looking a
// period later for code that came alone and has left.
TEST_F(LoopMonitorTest, TheMonitorLooksOnceAtALoneCallbackThatHasReturned) {
  MonitorHold atLook(LoopMonitor::Moment::Look);
  ASSERT_TRUE(eventually([] { return loop().monitorAsleep(); }))
      << "the monitor did not go to sleep";
  // The monitor has slept a look period or more when the mark wakes it:
  // the callback comes alone, whatever the machine's load.
  std::this_thread::sleep_for(LoopMonitor::kLookPeriod * 2);
  const size_t before = atLook.reached();
  ASSERT_TRUE(codeReturnsWhileTheMonitorIsHeld(atLook)) << "the monitor did not look";
  ASSERT_TRUE(eventually([] { return loop().monitorAsleep(); }))
      << "the monitor did not go to sleep again";
  EXPECT_EQ(atLook.reached() - before, 1u)
      << "the monitor looked again, before any mark, at code that had returned";
}

TEST_F(LoopMonitorTest, TheMonitorLooksOnItsPeriodHoweverDenseCallbacksCome) {
  const MonitorHold looks(LoopMonitor::Moment::Look);
  const size_t before = looks.reached();
  const auto start = Clock::now();
  callShortCodeEvery(std::chrono::microseconds(500), 2000);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Once a period, twice while every look finds code running; more than
  // that only if it looked on a shorter period of its own.
  const double perSecond = static_cast<double>(looks.reached() - before) / seconds;
  EXPECT_LE(perSecond, 2.5 * 1000.0 / LoopMonitor::kLookPeriod.count())
      << looks.reached() - before << " looks in " << seconds << " s";
}

TEST_F(LoopMonitorTest, CallerCodeOffTheLoopStartsNothing) {
  callCaller([] { std::this_thread::sleep_for(LoopMonitor::kLongCallerCode * 10); });
  EXPECT_EQ(loop().standInsStarted(), 0u);
  EXPECT_EQ(threadsNamed("nw-stand-in"), 0u);
}

// The last fini while a stand-in runs: it joins them all, and the library
// starts again with its two threads and the monitor.
TEST_F(LoopMonitorTest, TheLastFiniJoinsTheStandIns) {
  auto held = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  boost::asio::post(loop().context(), [held, released] {
    callCaller([&] {
      held->set_value();
      released.wait_for(kBound);
    });
  });
  if (held->get_future().wait_for(kBound) != std::future_status::ready)
    endOnDeadlock("the holder did not begin");
  ASSERT_TRUE(eventually([] { return loop().standInCount() == 1; }));
  std::thread releaser([release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release->set_value();
  });
  zorvan_nw_fini();
  releaser.join();
  EXPECT_EQ(threadsNamed("nw-stand-in"), 0u);
  EXPECT_EQ(threadsNamed("nw-monitor"), 0u);
  zorvan_nw_init();
  EXPECT_TRUE(eventually([] { return loopThreads() == IoContext::threadCount; }));
  // A thread names itself as it begins.
  EXPECT_TRUE(eventually([] { return threadsNamed("nw-monitor") == 1; }));
  Holders holders;
  expectOneStandInForEachHolderWhileItHolds(holders);
}

}  // namespace
