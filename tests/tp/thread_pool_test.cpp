/*
 * Drives the thread pool directly: tasks go in through submit, are waited for as an array, and
 * their handles are then released. Several cases finish only if a waiting thread runs queued tasks
 * itself instead of just blocking. Arguments travel as raw pointers, so what they point to has to
 * outlive the wait, release or stop that sees the task finished.
 */
#include "thread_pool.h"

#include "counting_task.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Zorvan::Tp::Task;
using Zorvan::Tp::ThreadPool;
using Zorvan::Test::Gate;

using Zorvan::Test::increment;

namespace {

// All the tasks share one argument, so the function must cope with running on it from several
// threads at once. Waiting does not end a handle's life; each one is still released afterwards.
void submitAndWait(ThreadPool& pool, int count, zorvan_tp_task_function function, void* argument) {
  std::vector<Task*> tasks;
  for (int i = 0; i < count; ++i)
    tasks.push_back(pool.submit(function, argument));
  pool.wait(tasks.data(), tasks.size());
  for (Task* task : tasks)
    pool.release(task);
}

// Each level creates `fanOut` tasks of the next level and waits for them.
struct Nested {
  ThreadPool* pool;
  int depth;
  int fanOut;
  std::atomic<int>* leaves;
};

void runNested(void* argument) {
  const auto& self = *static_cast<Nested*>(argument);
  if (self.depth == 0) {
    self.leaves->fetch_add(1);
    return;
  }
  // The next level's tasks point at this local, which is valid only because submitAndWait does not
  // return before they have all finished.
  Nested child{self.pool, self.depth - 1, self.fanOut, self.leaves};
  submitAndWait(*self.pool, self.fanOut, runNested, &child);
}

}  // namespace

TEST(ThreadPool, EveryTaskRunsOnceAndItsWritesAreVisibleAfterTheWait) {
  ThreadPool pool;
  pool.start(4);
  std::vector<int> values(1000, 0);
  struct Slot {
    int* value;
  };
  std::vector<Slot> slots;
  for (int& value : values)
    slots.push_back({&value});
  std::vector<Task*> tasks;
  // The slots are complete before the first submit, since a later push_back could move the
  // elements whose addresses the tasks hold.
  for (Slot& slot : slots)
    tasks.push_back(pool.submit([](void* p) { *static_cast<Slot*>(p)->value += 1; }, &slot));
  pool.wait(tasks.data(), tasks.size());
  for (Task* task : tasks)
    pool.release(task);
  // The values are plain ints written on other threads, so reading them here relies on the wait to
  // order those writes before its return.
  for (int value : values)
    ASSERT_EQ(value, 1);
  EXPECT_EQ(pool.status().task_count, 0u);
}

TEST(ThreadPool, NestedWaitsFinishWhenEveryThreadIsBusy) {
  struct Case {
    unsigned threads;
    int outerTasks;
    int depth;
    int fanOut;
  };
  const Case cases[] = {{1, 1, 1, 4}, {1, 3, 3, 3}, {2, 8, 2, 5}, {4, 16, 3, 2}};
  for (const Case& c : cases) {
    ThreadPool pool;
    pool.start(c.threads);
    std::atomic<int> leaves{0};
    Nested root{&pool, c.depth, c.fanOut, &leaves};
    submitAndWait(pool, c.outerTasks, runNested, &root);
    // Each level multiplies the tasks by fanOut: 3 outer tasks at depth 3 with a fan-out of 3 end
    // in 3 * 27 = 81 leaves.
    int expected = c.outerTasks;
    for (int d = 0; d < c.depth; ++d)
      expected *= c.fanOut;
    EXPECT_EQ(leaves.load(), expected) << "threads " << c.threads << ", depth " << c.depth;
  }
}

TEST(ThreadPool, WaiterRunsItsOwnQueuedTaskWhileTheOnlyThreadIsBlocked) {
  ThreadPool pool;
  pool.start(1);
  Gate gate;
  // The gate opens only after the wait below has returned, so the waiter would hang as well if it
  // picked up this blocker instead of its own task.
  Task* blocker = pool.submit([](void* g) { static_cast<Gate*>(g)->wait(); }, &gate);
  std::atomic<int> counter{0};
  Task* queued = pool.submit(increment, &counter);
  pool.wait(&queued, 1);  // must not need the blocked thread
  EXPECT_EQ(counter.load(), 1);
  gate.open();
  pool.release(blocker);
  pool.release(queued);
}

TEST(ThreadPool, StopRunsWhatIsStillQueued) {
  ThreadPool pool;
  pool.start(1);
  Gate gate;
  Task* blocker = pool.submit([](void* g) { static_cast<Gate*>(g)->wait(); }, &gate);
  std::atomic<int> counter{0};
  std::vector<Task*> tasks;
  for (int i = 0; i < 50; ++i)
    tasks.push_back(pool.submit(increment, &counter));
  // The gate is opened from another thread because stop() may have to wait for the blocker, and
  // this thread could not open it meanwhile.
  std::thread opener([&gate] { gate.open(); });
  pool.stop();
  opener.join();
  EXPECT_EQ(counter.load(), 50);
  // Handles outlive the stop and still have to be released.
  pool.release(blocker);
  for (Task* task : tasks)
    pool.release(task);
}

TEST(ThreadPool, StoppedPoolRunsTasksOnTheCallingThread) {
  ThreadPool pool;
  std::thread::id ranOn;
  // The pool was never started, so submit runs the function before it returns. The caller still
  // gets a handle that it can wait for and must release.
  Task* task = pool.submit([](void* id) { *static_cast<std::thread::id*>(id) = std::this_thread::get_id(); },
                           &ranOn);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  pool.wait(&task, 1);
  pool.release(task);
}

TEST(ThreadPool, RestartsAfterStop) {
  ThreadPool pool;
  for (int round = 0; round < 3; ++round) {
    pool.start(2);
    EXPECT_EQ(pool.status().thread_count, 2u);
    std::atomic<int> counter{0};
    submitAndWait(pool, 20, increment, &counter);
    EXPECT_EQ(counter.load(), 20);
    pool.stop();
    EXPECT_EQ(pool.status().thread_count, 0u);
  }
}

TEST(ThreadPool, ReleaseWithoutWaitWaitsForTheTask) {
  ThreadPool pool;
  pool.start(2);
  std::atomic<int> counter{0};
  // Nothing waits explicitly here: release itself returns only once the task has run, so the count
  // is complete right after the loop.
  for (int i = 0; i < 100; ++i)
    pool.release(pool.submit(increment, &counter));
  EXPECT_EQ(counter.load(), 100);
}

TEST(ThreadPool, NullFunctionAndNullEntriesAreHarmless) {
  ThreadPool pool;
  pool.start(1);
  // A null function gives no task at all, rather than one that does nothing.
  EXPECT_EQ(pool.submit(nullptr, nullptr), nullptr);
  std::atomic<int> counter{0};
  // Null entries matter to the loop in parallel_for, which leaves one in the array when a task is
  // refused.
  Task* tasks[] = {nullptr, pool.submit(increment, &counter), nullptr};
  pool.wait(tasks, 3);
  EXPECT_EQ(counter.load(), 1);
  pool.release(tasks[1]);
  pool.release(nullptr);
}

TEST(ThreadPool, ThrowingTaskLeavesThePoolWorking) {
  ThreadPool pool;
  pool.start(1);
  Task* thrower = pool.submit([](void*) { throw std::runtime_error("task failed"); }, nullptr);
  // Releasing waits for the throwing task, so its exception has been dealt with before the next
  // tasks are submitted. Escaping from a pool thread it would end the process.
  pool.release(thrower);
  std::atomic<int> counter{0};
  submitAndWait(pool, 5, increment, &counter);
  EXPECT_EQ(counter.load(), 5);
}

TEST(ThreadPool, ManyThreadsSubmitAndWaitAtOnce) {
  ThreadPool pool;
  pool.start(3);
  std::atomic<int> leaves{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&pool, &leaves] {
      Nested root{&pool, 2, 3, &leaves};
      for (int round = 0; round < 10; ++round)
        submitAndWait(pool, 2, runNested, &root);
    });
  }
  for (std::thread& caller : callers)
    caller.join();
  // Six callers, 10 rounds, 2 outer tasks and 3 * 3 leaves under each make 1080.
  EXPECT_EQ(leaves.load(), 6 * 10 * 2 * 9);
}
