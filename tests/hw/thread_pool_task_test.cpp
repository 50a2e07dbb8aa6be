// Task objects on the thread pool, and what becomes of their work when the
// pool cannot create a task: it runs on the submitting thread, so no result
// is read unwritten, and a demo search still finds its trigger.
#include "core/thread_pool_task.h"
#include "hw/fakes/demo_test_model.h"
#include "library/support_library_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

// The pool allocates its task records with nothrow new; while this is set,
// every such allocation fails.
std::atomic<bool> g_failNothrowAllocations{false};

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowAllocations.load())
    return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

using namespace Zorvan;
using namespace Zorvan::Test;
using ThreadPool::TaskFunctionHelper;
using ThreadPool::waitForTasks;

namespace {

class PoolTasks : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_libraries = new SupportLibraryGuard; }
  static void TearDownTestSuite() { delete s_libraries; }
  void TearDown() override { g_failNothrowAllocations = false; }

private:
  static inline SupportLibraryGuard* s_libraries = nullptr;
};

uint64_t square(uint64_t x, std::thread::id* ranOn) {
  *ranOn = std::this_thread::get_id();
  return x * x;
}

using SquareTask = TaskFunctionHelper<uint64_t, decltype(&square), uint64_t, std::thread::id*>;

TEST_F(PoolTasks, TasksRunTheirBoundCallOnceAndKeepTheResult) {
  for (const bool poolFails : {false, true}) {
    SCOPED_TRACE(poolFails);
    g_failNothrowAllocations = poolFails;
    std::vector<std::thread::id> threads(16);
    std::vector<std::unique_ptr<SquareTask>> tasks;
    for (uint64_t i = 0; i < threads.size(); ++i) {
      tasks.push_back(std::make_unique<SquareTask>(&square, i, &threads[i]));
      tasks.back()->submit();
      EXPECT_EQ(tasks.back()->handle() == nullptr, poolFails);
    }
    waitForTasks(tasks);
    g_failNothrowAllocations = false;
    for (uint64_t i = 0; i < threads.size(); ++i) {
      EXPECT_EQ(tasks[i]->result(), i * i);
      if (poolFails) {
        EXPECT_EQ(threads[i], std::this_thread::get_id());
      }
    }
  }
}

TEST_F(PoolTasks, AnExceptionOfATaskReachesItsWaiter) {
  const auto failing = [](int) -> int { throw std::runtime_error("task failed"); };
  using FailingTask = TaskFunctionHelper<int, decltype(failing), int>;
  std::vector<std::unique_ptr<FailingTask>> tasks;
  tasks.push_back(std::make_unique<FailingTask>(failing, 1));
  tasks.back()->submit();
  EXPECT_THROW(waitForTasks(tasks), std::runtime_error);
}

// A block search and a record over three channels with no task the pool can
// create: the trigger is found where it is, on the lower channel.
TEST_F(PoolTasks, ADemoMeasuresWhenThePoolCannotCreateTasks) {
  auto scope = makeDemoTestScope(3);
  EventLog log(*scope);
  // A constant starts every measurement at position 0: its end position
  // tells where the trigger was found.
  scope->getGenerator(0).setSignalType(4);
  for (uint16_t channel = 1; channel < 3; ++channel) {
    DemoSignalGenerator& generator = scope->getGenerator(channel);
    // A square of 200 samples per period that starts every measurement
    // high at sample 0: its first rising edge is at sample 200.
    generator.setSignalType(3);
    generator.setFrequency(1e3 * (1 + 1.0 / 200));
    generator.setAmplitude(2);
    generator.setOffset(0);
    generator.setPhase(0.5 / 200);
    generator.setNoiseEnabled(false);
  }
  OscilloscopeSettings settings = demoTestSettings(3, MeasureMode::Block, 100, 1e3);
  settings.triggerTimeout = -1;
  for (uint16_t channel = 1; channel < 3; ++channel) {
    settings.channels[channel].triggerEnabled = true;
    settings.channels[channel].triggerKind = 0;
    settings.channels[channel].triggerLevels = {0.5, 0.45};
  }
  g_failNothrowAllocations = true;
  ASSERT_TRUE(scope->start(settings, false));
  ASSERT_TRUE(log.waitForCount(2, std::chrono::seconds(20)));
  g_failNothrowAllocations = false;
  EXPECT_EQ(log.events(), (std::vector<Event>{Event::Triggered, Event::DataReady}));
  EXPECT_FALSE(scope->isChannelTriggered(0));
  EXPECT_TRUE(scope->isChannelTriggered(1));
  EXPECT_FALSE(scope->isChannelTriggered(2));
  EXPECT_EQ(scope->getGenerator(0).getPosition(), 200u + 100);
  // Every channel's record was written: it begins with the rising edge.
  std::vector<uint8_t> first(100), second(100), third(100);
  void* buffers[3] = {first.data(), second.data(), third.data()};
  scope->getData(buffers, 3, 0, 100);
  EXPECT_GT(second[0], 128);
  EXPECT_EQ(second, third);
  EXPECT_EQ(std::count(first.begin(), first.end(), 0), 0);
}

}  // namespace
