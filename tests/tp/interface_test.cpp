#include "library.h"
#include "counting_task.h"
#include "support/gate.h"
#include "support/pool_task_restart.h"
#include "support/threads.h"

#include <zorvan/tp.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan::Tp;

using Zorvan::Test::increment;

namespace {

void recordThread(void* id) { *static_cast<std::thread::id*>(id) = std::this_thread::get_id(); }

zorvan_tp_status currentStatus() {
  zorvan_tp_status status{};
  EXPECT_TRUE(zorvan_tp_get_status(&status, sizeof status));
  return status;
}

}  // namespace

TEST(TpInterface, InitAndFiniAreCountedAndAnUnmatchedFiniStaysAtZero) {
  ASSERT_EQ(referenceCount(), 0);
  zorvan_tp_fini();
  EXPECT_EQ(referenceCount(), 0);
  zorvan_tp_init();
  zorvan_tp_init();
  EXPECT_GT(currentStatus().thread_count, 0u);
  zorvan_tp_fini();
  EXPECT_EQ(referenceCount(), 1);
  EXPECT_GT(currentStatus().thread_count, 0u);
  zorvan_tp_fini();
  EXPECT_EQ(currentStatus().thread_count, 0u);
  zorvan_tp_fini();
  EXPECT_EQ(referenceCount(), 0);
}

// The pool reads the mask of the thread that starts it; a thread pinned to
// two CPUs stands in for a process started under taskset with two cores.
TEST(TpInterface, APoolStartedOnTwoCpusHasTwoWorkers) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed))
      CPU_SET(cpu, &two);
  }
  if (CPU_COUNT(&two) < 2)
    GTEST_SKIP() << "this process may use fewer than two CPUs";
  ASSERT_EQ(referenceCount(), 0);
  setThreadCount(0);
  uint32_t workers = 0;
  std::thread starter([&] {
    if (sched_setaffinity(0, sizeof two, &two) != 0)
      return;
    zorvan_tp_init();
    workers = currentStatus().thread_count;
    zorvan_tp_fini();
  });
  starter.join();
  EXPECT_EQ(workers, 2u);
  EXPECT_EQ(referenceCount(), 0);
}

TEST(TpInterface, TasksRunOnPoolThreadsWhileStarted) {
  setThreadCount(2);
  zorvan_tp_init();
  EXPECT_EQ(currentStatus().thread_count, 2u);
  std::thread::id ranOn;
  zorvan_tp_task task = zorvan_tp_new_task(recordThread, &ranOn);
  ASSERT_NE(task, nullptr);
  zorvan_tp_wait(&task, 1);
  zorvan_tp_task_delete(task);
  // The waiter may run a task nobody had started; either thread is correct,
  // but the write must be visible.
  EXPECT_NE(ranOn, std::thread::id());

  zorvan_tp_context context = zorvan_tp_context_create(3);
  ASSERT_NE(context, nullptr);
  std::atomic<int> counter{0};
  std::vector<zorvan_tp_task> tasks;
  for (int i = 0; i < 64; ++i)
    tasks.push_back(zorvan_tp_context_new_task(i % 2 ? context : nullptr, increment, &counter));
  EXPECT_EQ(currentStatus().task_count, 64u);
  zorvan_tp_wait(tasks.data(), tasks.size());
  EXPECT_EQ(counter.load(), 64);
  for (zorvan_tp_task t : tasks)
    zorvan_tp_task_delete(t);
  EXPECT_EQ(currentStatus().task_count, 0u);
  zorvan_tp_context_destroy(context);
  zorvan_tp_fini();
  setThreadCount(0);
}

TEST(TpInterface, WithoutInitTasksRunOnTheCallingThread) {
  ASSERT_EQ(referenceCount(), 0);
  std::thread::id ranOn;
  zorvan_tp_task task = zorvan_tp_new_task(recordThread, &ranOn);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  zorvan_tp_wait(&task, 1);
  zorvan_tp_task_delete(task);
}

TEST(TpInterface, StatusNeedsRoomForTheWholeRecord) {
  static_assert(sizeof(zorvan_tp_status) == 16);
  zorvan_tp_status status{};
  EXPECT_FALSE(zorvan_tp_get_status(&status, 15));
  EXPECT_FALSE(zorvan_tp_get_status(nullptr, 16));
  EXPECT_TRUE(zorvan_tp_get_status(&status, 16));
}

TEST(TpInterface, NullFunctionGivesNoTask) {
  zorvan_tp_init();
  EXPECT_EQ(zorvan_tp_new_task(nullptr, nullptr), nullptr);
  zorvan_tp_wait(nullptr, 3);
  zorvan_tp_fini();
}

TEST(TpInterface, LastFiniFromAPoolTaskDoesNotDeadlock) {
  zorvan_tp_init();
  zorvan_tp_task task = zorvan_tp_new_task([](void*) { zorvan_tp_fini(); }, nullptr);
  zorvan_tp_wait(&task, 1);
  zorvan_tp_task_delete(task);
  EXPECT_EQ(referenceCount(), 0);
  // The pool starts again afterwards.
  zorvan_tp_init();
  std::atomic<int> counter{0};
  zorvan_tp_task again = zorvan_tp_new_task(increment, &counter);
  zorvan_tp_wait(&again, 1);
  zorvan_tp_task_delete(again);
  EXPECT_EQ(counter.load(), 1);
  zorvan_tp_fini();
}

TEST(TpInterface, ATaskMayStartThePoolWhileTheLastFiniWaitsForIt) {
  setThreadCount(2);
  zorvan_tp_init();
  Zorvan::Test::expectAPoolTaskMayRestartDuringTheLastFini(
      {zorvan_tp_init, zorvan_tp_fini, referenceCount}, "the last fini while a task starts the pool");
  setThreadCount(0);
}

TEST(TpInterface, ATaskMayEndThePoolWhileAnotherTaskWaitsForIt) {
  setThreadCount(2);
  zorvan_tp_init();
  // The parallel-loop shape: the outer task hands work to the pool and
  // waits for it; that work ends the pool.
  struct Loop {
    Zorvan::Test::Gate outerRunning, innerRunning;
    std::atomic<bool> innerDone{false};
    static void inner(void* self) {
      auto* loop = static_cast<Loop*>(self);
      loop->innerRunning.open();
      zorvan_tp_fini();  // the last one
      loop->innerDone = true;
    }
    static void outer(void* self) {
      auto* loop = static_cast<Loop*>(self);
      loop->outerRunning.open();
      zorvan_tp_task task = zorvan_tp_new_task(&Loop::inner, loop);
      // Taken by the other pool thread, not run inline by the wait.
      loop->innerRunning.waitFor(std::chrono::seconds(10));
      zorvan_tp_wait(&task, 1);
      zorvan_tp_task_delete(task);
    }
  } loop;
  zorvan_tp_task outer = zorvan_tp_new_task(&Loop::outer, &loop);
  ASSERT_TRUE(loop.outerRunning.waitFor(std::chrono::seconds(10)));
  Zorvan::Test::expectReturnsWithin(
    std::chrono::seconds(10),
    [&] {
      zorvan_tp_wait(&outer, 1);
      zorvan_tp_task_delete(outer);
    },
    "a task waiting for a task that ends the pool");
  EXPECT_TRUE(loop.innerDone.load());
  EXPECT_EQ(referenceCount(), 0);
  setThreadCount(0);
}

// A fini on a pool thread cannot join the threads it stops, its own among
// them; one of them must not take a task of the pool started after it, as
// the next fini, which joins only the new threads, would not wait for it.
TEST(TpInterface, AThreadLeftByAFiniOnThePoolRunsNoTaskOfTheNextStart) {
  setThreadCount(1);
  zorvan_tp_init();
  struct Ending {
    Zorvan::Test::Gate finalised, release;
    std::thread::id thread;
    pid_t tid = 0;
    static void run(void* self) {
      auto* ending = static_cast<Ending*>(self);
      ending->thread = std::this_thread::get_id();
      ending->tid = static_cast<pid_t>(syscall(SYS_gettid));
      zorvan_tp_fini();  // the last one, on the pool's only thread
      ending->finalised.open();
      ending->release.waitFor(std::chrono::seconds(10));
    }
  } ending;
  zorvan_tp_task endingTask = zorvan_tp_new_task(&Ending::run, &ending);
  ASSERT_TRUE(ending.finalised.waitFor(std::chrono::seconds(10)));

  // The pool again, its one new thread held by a task; a second task waits
  // in the queue when the left thread returns from its task.
  zorvan_tp_init();
  struct Busy {
    Zorvan::Test::Gate running, release;
    static void run(void* self) {
      auto* busy = static_cast<Busy*>(self);
      busy->running.open();
      busy->release.waitFor(std::chrono::seconds(10));
    }
  } busy;
  zorvan_tp_task busyTask = zorvan_tp_new_task(&Busy::run, &busy);
  ASSERT_TRUE(busy.running.waitFor(std::chrono::seconds(10)));
  std::thread::id queuedRanOn;
  zorvan_tp_task queued = zorvan_tp_new_task(recordThread, &queuedRanOn);
  ending.release.open();
  const std::filesystem::path leftThread = "/proc/self/task/" + std::to_string(ending.tid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::filesystem::exists(leftThread) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_FALSE(std::filesystem::exists(leftThread)) << "the left thread never ended";

  busy.release.open();
  zorvan_tp_wait(&queued, 1);
  EXPECT_NE(queuedRanOn, ending.thread);
  for (zorvan_tp_task task : {endingTask, busyTask, queued})
    zorvan_tp_task_delete(task);
  zorvan_tp_fini();
  EXPECT_EQ(referenceCount(), 0);
  setThreadCount(0);
}
