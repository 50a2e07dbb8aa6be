/*
 * Waits on its own thread for a deadline or a cancel, then runs the task if no cancel came first.
 * The thread gives up m_mutex only while it waits, so a cancel either sets the flag before the
 * task starts or blocks until the task has returned.
 */
#include "core/delayed_callback.h"

#include "thread_name.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace Zorvan {
namespace {

// About 31 years, far below the steady clock's limit of some 292 years.
constexpr double kMaxWaitMilliseconds = 1e12;

thread_local const DelayedCallback* t_runningTask = nullptr;

}  // namespace

std::chrono::milliseconds DelayedCallback::toWaitTime(double seconds) {
  double milliseconds = seconds * 1000.0;
  // Clamping would let not-a-number through, and llround gives no specified result for it.
  if (std::isnan(milliseconds))
    milliseconds = 0.0;
  milliseconds = std::clamp(milliseconds, -kMaxWaitMilliseconds, kMaxWaitMilliseconds);
  return std::chrono::milliseconds(std::llround(milliseconds));
}

// The thread member is declared last, so run finds the mutex, condition variable and flag already
// constructed.
DelayedCallback::DelayedCallback(std::function<void()> task, double delay)
    : m_task(std::move(task)), m_delay(delay),
      m_thread(std::make_unique<std::thread>(&DelayedCallback::run, this)) {}

DelayedCallback::~DelayedCallback() { cancel(); }

void DelayedCallback::cancel() {
  {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
  }
  m_wakeUp.notify_all();
  // A second cancel waits here for the first one's join and then finds no thread left.
  std::lock_guard threadLock(m_threadMutex);
  if (m_thread) {
    m_thread->join();
    m_thread.reset();
  }
}

void DelayedCallback::run() {
  setThreadName("zorvan-delayed");
  std::unique_lock lock(m_mutex);
  const auto deadline = std::chrono::steady_clock::now() + toWaitTime(m_delay);
  // A wait can end without a notification, so the flag and the clock are checked again.
  while (!m_cancelled && std::chrono::steady_clock::now() < deadline)
    m_wakeUp.wait_until(lock, deadline);
  if (!m_cancelled) {
    t_runningTask = this;
    m_task();
    t_runningTask = nullptr;
  }
}

bool DelayedCallback::isTaskThread() const { return t_runningTask == this; }

}  // namespace Zorvan
