// The loop against a stand-in for libzorvan-tp that records every call, runs
// tasks only when they are waited for, and can refuse to create tasks.
#include "parallel_for.h"

#include <zorvan/tp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FakeTask {
  zorvan_tp_task_function function;
  void* argument;
  bool ran = false;
};

struct FakePool {
  std::vector<std::string> calls;
  std::vector<FakeTask*> created;
  std::vector<bool> refuse;  // per creation, in order
  size_t creations = 0;
} g_pool;

}  // namespace

extern "C" {
zorvan_tp_task zorvan_tp_context_new_task(zorvan_tp_context context, zorvan_tp_task_function function,
                                          void* argument) {
  const size_t index = g_pool.creations++;
  g_pool.calls.push_back("new " + std::to_string(index) + (context ? " ctx" : ""));
  if (index < g_pool.refuse.size() && g_pool.refuse[index])
    return nullptr;
  auto* task = new FakeTask{function, argument};
  g_pool.created.push_back(task);
  return reinterpret_cast<zorvan_tp_task>(task);
}

void zorvan_tp_wait(const zorvan_tp_task* tasks, uint64_t count) {
  g_pool.calls.push_back("wait " + std::to_string(count));
  for (uint64_t i = 0; i < count; ++i) {
    auto* task = reinterpret_cast<FakeTask*>(tasks[i]);
    if (task != nullptr && !task->ran) {
      task->function(task->argument);
      task->ran = true;
    }
  }
}

void zorvan_tp_task_delete(zorvan_tp_task handle) {
  auto* task = reinterpret_cast<FakeTask*>(handle);
  for (size_t i = 0; i < g_pool.created.size(); ++i) {
    if (g_pool.created[i] == task)
      g_pool.calls.push_back("delete " + std::to_string(i));
  }
  delete task;
}
}

namespace {

class LoopCalls : public ::testing::Test {
protected:
  void SetUp() override {
    g_pool = FakePool{};
    Zorvan::Tp::setConcurrencyForTesting(4);
  }
  void TearDown() override { Zorvan::Tp::setConcurrencyForTesting(0); }

  // Runs the loop over [0, count) and returns the order in which the
  // positions ran (the caller's chunk first, since the fake runs tasks only
  // at the wait).
  std::vector<uint64_t> run(uint64_t count, zorvan_tp_context context = nullptr) {
    std::vector<uint64_t> order;
    Zorvan::Tp::parallel_for(context, 0, Zorvan::Tp::Span{count}, 1,
                             [&order](uint64_t i) { order.push_back(i); });
    return order;
  }
};

}  // namespace

TEST_F(LoopCalls, TasksInOrderThenOneWaitThenDeletesInOrder) {
  const std::vector<uint64_t> order = run(10);
  const std::vector<std::string> expected = {"new 0", "new 1", "new 2", "wait 3",
                                             "delete 0", "delete 1", "delete 2"};
  EXPECT_EQ(g_pool.calls, expected);
  // [8, 10) on the caller, then the tasks' chunks [0, 3), [3, 6), [6, 8).
  EXPECT_EQ(order, (std::vector<uint64_t>{8, 9, 0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(LoopCalls, ContextIsPassedToEveryTask) {
  int token = 0;
  run(3, reinterpret_cast<zorvan_tp_context>(&token));
  const std::vector<std::string> expected = {"new 0 ctx", "new 1 ctx", "wait 2", "delete 0",
                                             "delete 1"};
  EXPECT_EQ(g_pool.calls, expected);
}

TEST_F(LoopCalls, FewPositionsMakeNoTask) {
  Zorvan::Tp::setConcurrencyForTesting(1);
  EXPECT_EQ(run(2), (std::vector<uint64_t>{0, 1}));
  EXPECT_TRUE(g_pool.calls.empty());
}

TEST_F(LoopCalls, RefusedTaskRunsOnTheCallingThread) {
  g_pool.refuse = {false, true, false};
  const std::vector<uint64_t> order = run(10);
  // Chunk [3, 6) runs at once on the caller when its task is refused; the
  // others as before. Every position runs exactly once.
  EXPECT_EQ(order, (std::vector<uint64_t>{3, 4, 5, 8, 9, 0, 1, 2, 6, 7}));
  const std::vector<std::string> expected = {"new 0", "new 1", "new 2", "wait 3",
                                             "delete 0", "delete 1"};
  EXPECT_EQ(g_pool.calls, expected);
}
