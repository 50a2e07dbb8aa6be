/*
 * Runs delayed tasks on one thread, ordered by due time in a multimap. The method after scales the
 * delay and wakes run, which sleeps until the earliest entry is due; the same condition variable
 * also signals stopping and the end of a task.
 */
#include "usbsim/model/model_scheduler.h"

#include <atomic>
#include <utility>

#include <pthread.h>

namespace Zorvan::Test::UsbSim {
namespace {

std::atomic<int> g_divisor{1};

}  // namespace

void SimTime::setDivisor(int divisor) { g_divisor = divisor > 0 ? divisor : 1; }

int SimTime::divisor() { return g_divisor; }

// Whole microseconds only, rounded towards zero: 1500 with divisor 1000 becomes 1, and 999 becomes
// 0.
std::chrono::microseconds SimTime::real(std::chrono::microseconds simulated) {
  return simulated / g_divisor.load();
}

ModelScheduler::ModelScheduler() : m_thread(&ModelScheduler::run, this) {}

ModelScheduler::~ModelScheduler() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
  }
  m_thread.join();
}

void ModelScheduler::after(std::chrono::microseconds delay, std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  // The divisor applies at this moment; changing it later does not move a task already scheduled.
  m_tasks.emplace(std::chrono::steady_clock::now() + SimTime::real(delay), std::move(task));
  m_changed.notify_all();
}

void ModelScheduler::run() {
  pthread_setname_np(pthread_self(), "usb-model");
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    if (m_tasks.empty()) {
      m_changed.wait(lock);
      continue;
    }
    const auto due = m_tasks.begin()->first;
    if (m_changed.wait_until(lock, due) == std::cv_status::no_timeout)
      continue;  // something changed: look again
    // The mutex was free during the wait, so the state is checked again before a task is taken.
    if (m_stopping || m_tasks.empty() || m_tasks.begin()->first > std::chrono::steady_clock::now())
      continue;
    std::function<void()> task = std::move(m_tasks.begin()->second);
    m_tasks.erase(m_tasks.begin());
    // Outside the lock: a task may schedule the next one.
    m_running = true;
    lock.unlock();
    task();
    lock.lock();
    m_running = false;
    m_changed.notify_all();
  }
}

void ModelScheduler::waitWhileRunning() {
  // A task that waited here would wait for its own m_running to clear and never return.
  if (std::this_thread::get_id() == m_thread.get_id())
    return;
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return !m_running; });
}

}  // namespace Zorvan::Test::UsbSim
