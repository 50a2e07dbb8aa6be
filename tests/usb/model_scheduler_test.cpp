/*
 * Checks that scheduled callbacks run in the order of their simulated times and that those still
 * waiting are dropped when the scheduler is destroyed. Callbacks append to a mutex-guarded record,
 * and the test thread waits on it until enough entries have arrived.
 */
#include "usbsim/model/model_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace Zorvan::Test::UsbSim;
using namespace std::chrono_literals;

namespace {

struct Ran {
  void add(std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
    changed.notify_all();
  }
  // The predicate is tested before the first wait, so tasks that ran earlier still count; false
  // after 10 s of real time.
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return order.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> order;
};

// Tasks run by their simulated times, not by the order they were given, and
// a task may schedule the next one.
TEST(ModelScheduler, RunsTasksInTheOrderOfTheirTimes) {
  SimTime::setDivisor(50);
  Ran ran;
  {
    ModelScheduler scheduler;
    // Given first but due last: with a divisor of 50, 50 s of simulated time pass in 1 s of real
    // time, within the 10 s wait.
    scheduler.after(50s, [&] { ran.add("late"); });
    scheduler.after(100ms, [&] {
      ran.add("early");
      scheduler.after(0ms, [&] { ran.add("next"); });
    });
    ASSERT_TRUE(ran.waitFor(3)) << "the tasks did not all run";
  }
  SimTime::setDivisor(1);
  std::lock_guard lock(ran.mutex);
  EXPECT_EQ(ran.order, (std::vector<std::string>{"early", "next", "late"}));
}

TEST(ModelScheduler, DropsWhatIsStillWaitingWhenItGoes) {
  bool ran = false;
  {
    ModelScheduler scheduler;
    scheduler.after(1h, [&] { ran = true; });
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(SimTime::real(100ms), 100ms);
}

}  // namespace
