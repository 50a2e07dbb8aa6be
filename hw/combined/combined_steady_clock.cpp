/*
 * Returns the process-wide steady time, from std::chrono::steady_clock unless a replacement
 * function is installed; one mutex guards that function for reading and setting alike.
 */
#include "combined/combined_steady_clock.h"

#include <mutex>
#include <utility>

namespace Zorvan {

namespace {

std::mutex& clockMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::chrono::nanoseconds()>& replacement() {
  static std::function<std::chrono::nanoseconds()> clock;
  return clock;
}

}  // namespace

std::chrono::nanoseconds combinedSteadyNow() {
  {
    // The replacement runs with the lock held, so it must not call either clock function: the
    // mutex is not recursive.
    std::lock_guard lock(clockMutex());
    if (replacement())
      return replacement()();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

void setCombinedSteadyClock(std::function<std::chrono::nanoseconds()> clock) {
  std::lock_guard lock(clockMutex());
  replacement() = std::move(clock);
}

}  // namespace Zorvan
