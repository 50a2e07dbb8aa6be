/*
 * Exercises a task loop with its own thread, a callback that fires once after a delay, and an
 * event that threads can wait for with a time limit. Promises serve as gates that hold a thread at
 * a known point, so that an order can be checked without guessing at timing. Lower time bounds are
 * exact, while upper ones allow the wide kSlack, because a loaded machine may be late but nothing
 * may fire early.
 */
#include "core/delayed_callback.h"
#include "core/event_fd.h"
#include "core/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Zorvan;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Generous: the machine may be busy with other builds and sanitizers.
constexpr auto kSlack = std::chrono::seconds(5);

// Requires a std::runtime_error with exactly this message; another type of exception passes
// through and fails the test.
void expectUnexpectedState(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unexpected state");
  }
}

TEST(EventLoop, RunsTasksInPostingOrderOnItsOwnThread) {
  EventLoop loop;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::vector<bool> onLoopThread;
  const auto record = [&](int n) {
    // The number is copied because the parameter is gone when the task runs; the other captures
    // live until the test ends.
    return [&, n] {
      std::lock_guard lock(mutex);
      order.push_back(n);
      threads.push_back(std::this_thread::get_id());
      onLoopThread.push_back(loop.isLoopThread());
    };
  };
  // Posted before the start: kept in order and run once the thread runs.
  loop.post(record(1));
  loop.start();
  loop.post(record(2));
  loop.post(record(3));
  // stop() returns only after the queued tasks have run and the thread has ended, so the vectors
  // can be read from here on.
  loop.stop();
  EXPECT_EQ(order, std::vector<int>({1, 2, 3}));
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[0], threads[1]);
  EXPECT_EQ(threads[1], threads[2]);
  EXPECT_EQ(onLoopThread, std::vector<bool>({true, true, true}));
  EXPECT_FALSE(loop.isLoopThread());
}

TEST(EventLoop, ATaskPostedFromATaskRunsAfterTheBatch) {
  EventLoop loop;
  std::vector<std::string> order;
  std::promise<void> running;
  std::promise<void> release;
  // A gate task holds the loop so that A and B are taken as one batch.
  loop.post([&] {
    running.set_value();
    release.get_future().wait();
  });
  loop.start();
  running.get_future().wait();
  std::promise<void> nestedRan;
  loop.post([&] {
    order.push_back("A");
    loop.post([&] {
      order.push_back("posted by A");
      nestedRan.set_value();
    });
  });
  loop.post([&] { order.push_back("B"); });
  release.set_value();
  // Waiting for the nested task before stopping keeps its posting clear of the shutdown.
  nestedRan.get_future().wait();
  loop.stop();
  EXPECT_EQ(order, std::vector<std::string>({"A", "B", "posted by A"}));
}

TEST(EventLoop, StopRunsEverythingQueuedBeforeIt) {
  EventLoop loop;
  std::atomic<int> ran{0};
  loop.start();
  for (int i = 0; i < 1000; ++i)
    loop.post([&] { ++ran; });
  loop.stop();
  EXPECT_EQ(ran.load(), 1000);
}

TEST(EventLoop, TasksPostedAfterTheStopWaitForTheNextStart) {
  EventLoop loop;
  int ran = 0;
  loop.start();
  loop.stop();
  loop.post([&] { ++ran; });
  std::this_thread::sleep_for(milliseconds(20));
  // A plain int will do: no loop thread runs between stop() and the next start().
  EXPECT_EQ(ran, 0);
  loop.start();
  loop.stop();
  EXPECT_EQ(ran, 1);
}

TEST(EventLoop, TasksLeftQueuedAreDestroyedUnrun) {
  auto token = std::make_shared<int>(0);
  {
    EventLoop loop;
    loop.post([token] { ++*token; });
    // One reference is the test's, the other the queued task's copy. Back at 1 with the value
    // still 0, the task was destroyed without having run.
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(*token, 0);
}

TEST(EventLoop, StartAndStopOnlyFromTheRightState) {
  EventLoop loop;
  expectUnexpectedState([&] { loop.stop(); });
  loop.start();
  expectUnexpectedState([&] { loop.start(); });
  loop.stop();
  expectUnexpectedState([&] { loop.stop(); });
  // A stopped loop may run again.
  loop.start();
  loop.stop();
}

TEST(EventLoop, PostersNeverWaitForARunningTask) {
  EventLoop loop;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  loop.start();
  // The task stays blocked until the test releases it, so if post() waited for it, the loop below
  // would never finish.
  loop.post([released] { released.wait(); });
  const auto start = Clock::now();
  for (int i = 0; i < 100; ++i)
    loop.post([] {});
  EXPECT_LT(Clock::now() - start, kSlack);
  release.set_value();
  loop.stop();
}

struct DelayCase {
  // In seconds, while the expected value is in milliseconds.
  double delay;
  int expectedMilliseconds;
};

class DelayedCallbackRounding : public testing::TestWithParam<DelayCase> {};

TEST_P(DelayedCallbackRounding, DelayIsRoundedToTheNearestMillisecond) {
  EXPECT_EQ(DelayedCallback::toWaitTime(GetParam().delay),
            milliseconds(GetParam().expectedMilliseconds));
}

// The callback fires no earlier than the rounded delay (an upper bound
// would only measure the machine's load).
TEST_P(DelayedCallbackRounding, FiresAfterTheRoundedDelay) {
  for (int run = 0; run < 10; ++run) {
    std::promise<Clock::time_point> fired;
    // Taken before the callback exists, so the measured span covers the whole delay.
    const auto start = Clock::now();
    DelayedCallback callback([&] { fired.set_value(Clock::now()); }, GetParam().delay);
    auto firedAt = fired.get_future();
    ASSERT_EQ(firedAt.wait_for(kSlack), std::future_status::ready);
    EXPECT_GE(firedAt.get() - start, milliseconds(GetParam().expectedMilliseconds));
  }
}

// The halves show the rule: 1.5 ms becomes 2 and 2.5 ms becomes 3, where rounding to even would
// give 2 for both.
INSTANTIATE_TEST_SUITE_P(Delays, DelayedCallbackRounding,
                         testing::Values(DelayCase{0.0015, 2}, DelayCase{0.0014, 1},
                                         DelayCase{0.0025, 3}, DelayCase{0.0004, 0},
                                         DelayCase{0.0, 0}, DelayCase{0.02, 20}));

// Negative halves also move away from zero, so -1.5 ms gives -2. NaN counts as no delay, and
// values too large for the result are cut to a common limit of more than 30 years, the same in
// both directions.
TEST(DelayedCallback, WaitTimeRoundsHalfAwayFromZeroAndStaysRepresentable) {
  EXPECT_EQ(DelayedCallback::toWaitTime(-0.0015), milliseconds(-2));
  EXPECT_EQ(DelayedCallback::toWaitTime(-0.0014), milliseconds(-1));
  EXPECT_EQ(DelayedCallback::toWaitTime(std::numeric_limits<double>::quiet_NaN()), milliseconds(0));
  const auto longest = DelayedCallback::toWaitTime(std::numeric_limits<double>::infinity());
  EXPECT_GT(longest, std::chrono::hours(24 * 365 * 30));
  EXPECT_EQ(DelayedCallback::toWaitTime(1e300), longest);
  EXPECT_EQ(DelayedCallback::toWaitTime(-std::numeric_limits<double>::infinity()), -longest);
  // The deadline of the longest wait still fits the steady clock.
  EXPECT_GT(Clock::now() + longest, Clock::now());
}

TEST(DelayedCallback, CancelledBeforeTheDeadlineNeverRuns) {
  std::atomic<bool> ran{false};
  const auto start = Clock::now();
  DelayedCallback callback([&] { ran = true; }, 3600.0);
  callback.cancel();
  EXPECT_LT(Clock::now() - start, kSlack);
  EXPECT_FALSE(ran);
  callback.cancel();  // a second cancel finds no thread
}

TEST(DelayedCallback, CancelAfterFiringReturnsAtOnce) {
  std::promise<void> fired;
  int runs = 0;
  DelayedCallback callback(
      [&] {
        ++runs;
        fired.set_value();
      },
      0.001);
  fired.get_future().wait();
  const auto start = Clock::now();
  callback.cancel();
  EXPECT_LT(Clock::now() - start, kSlack);
  // A plain int is enough, as it is increased before the promise is fulfilled and read after the
  // wait.
  EXPECT_EQ(runs, 1);
}

TEST(DelayedCallback, KnowsTheThreadRunningItsTask) {
  std::promise<bool> inside;
  DelayedCallback* self = nullptr;
  std::promise<void> created;
  DelayedCallback other([] {}, 3600.0);
  DelayedCallback callback(
      [&] {
        // With a delay of 0 the task may start before self is set, so it waits for the test to say
        // that it is.
        created.get_future().wait();
        inside.set_value(self->isTaskThread() && !other.isTaskThread());
      },
      0.0);
  self = &callback;
  created.set_value();
  EXPECT_TRUE(inside.get_future().get());
  EXPECT_FALSE(callback.isTaskThread());
}

TEST(DelayedCallback, DestructionWaitsForARunningTask) {
  std::promise<void> started;
  std::atomic<bool> finished{false};
  {
    DelayedCallback callback(
        [&] {
          started.set_value();
          std::this_thread::sleep_for(milliseconds(50));
          finished = true;
        },
        0.0);
    // Make sure the task has begun; one still waiting for its deadline could be cancelled by the
    // destructor rather than awaited.
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
}

TEST(DelayedCallback, UnrepresentableDelaysNeitherCrashNorFire) {
  std::atomic<int> runs{0};
  {
    DelayedCallback forever([&] { ++runs; }, std::numeric_limits<double>::infinity());
    DelayedCallback huge([&] { ++runs; }, 1e300);
    // Neither delay may wrap round into a short or past one, which would fire within this pause.
    // Leaving the scope then ends both waits early.
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(runs.load(), 0);
  std::promise<void> fired;
  // NaN becomes a delay of 0, so this callback does fire.
  DelayedCallback notANumber([&] { fired.set_value(); }, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(fired.get_future().wait_for(kSlack), std::future_status::ready);
}

TEST(EventFd, WaitsForTheTimeOutOrASignal) {
  EventFd event;
  // 0.0001 s waits one millisecond at most.
  auto start = Clock::now();
  event.wait(0.0001);
  EXPECT_LT(Clock::now() - start, kSlack);

  start = Clock::now();
  event.wait(0.03);
  EXPECT_GE(Clock::now() - start, milliseconds(30));

  // A signal before the wait makes every wait return at once until cleared.
  event.signal();
  start = Clock::now();
  // Without the signal, a negative time would wait with no limit. None of these three waits uses
  // the signal up, so the next one returns at once too.
  event.wait(-1.0);
  event.wait(std::numeric_limits<double>::quiet_NaN());
  event.wait(3600.0);
  EXPECT_LT(Clock::now() - start, kSlack);

  // Without this the event would stay signalled and the wait below would end before its 20 ms.
  event.clear();
  start = Clock::now();
  event.wait(0.02);
  EXPECT_GE(Clock::now() - start, milliseconds(20));
  event.clear();  // already 0: nothing happens
}

TEST(EventFd, AnEndlessWaitEndsWithTheSignal) {
  EventFd event;
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    event.wait(-1.0);
    woken = true;
  });
  // Gives the waiter time to enter its wait, so that the signal normally has to wake it rather
  // than being there already.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(woken);
  event.signal();
  waiter.join();
  EXPECT_TRUE(woken);
}

}  // namespace
