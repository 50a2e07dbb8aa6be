// A caller's code that holds a thread of the library's loop for longer than
// a few milliseconds has a stand-in run the loop in its place until it
// returns; short code starts no thread. The holders here meet first, so
// that both I/O threads are held at once in every run, and the loop's work
// that must go on meanwhile is a handler posted after them.

#include "messaging/frame.h"
#include "messaging/io_context.h"
#include "messaging/loop_monitor.h"
#include "connection_support.h"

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
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(20);
// Well below the time after which the monitor calls a stand-in.
constexpr auto kShortWork = LoopMonitor::kLongCallerCode * 3 / 5;

IoContext& loop() { return *libraryIoContext(); }

size_t loopThreads() {
  return threadsNamed("nw-iocontext-0") + threadsNamed("nw-iocontext-1") +
         threadsNamed("nw-stand-in");
}

// Handlers that run a caller's code on every I/O thread at once, each
// holding its thread until released; inside, before it holds, each runs
// what the test gives it.
class Holders {
public:
  explicit Holders(std::function<void()> inside = [] {})
      : m_standInsBefore(loop().standInsStarted()) {
    auto meeting = std::make_shared<Meeting>(IoContext::threadCount);
    for (size_t index = 0; index < IoContext::threadCount; ++index) {
      auto returned = std::make_shared<std::promise<void>>();
      m_returned.push_back(returned->get_future());
      boost::asio::post(loop().context(), [meeting, inside, returned, released = m_released] {
        callCaller([&] {
          meeting->arriveAndWait(kBound);
          inside();
          released.wait_for(kBound);
        });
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
    const auto after = cameAfter.get();
    ASSERT_LT(after, kBound) << "no stand-in came in round " << round;
    EXPECT_GE(after, LoopMonitor::kLongCallerCode)
        << "a stand-in came "
        << std::chrono::duration_cast<std::chrono::microseconds>(after).count()
        << " us after the caller's code began, in round " << round;
  }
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
