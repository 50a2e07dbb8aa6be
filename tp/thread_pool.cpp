#include "thread_pool.h"

#include "spin_budget.h"
#include "thread_name.h"

#include <algorithm>
#include <chrono>
#include <immintrin.h>
#include <new>

namespace Zorvan::Tp {
namespace {

// Waking a blocked thread costs a system call on both sides and, in a virtual
// machine, tens of microseconds. So a thread that runs out of work (for as
// long as its SpinBudget says), or waits for a task that is almost done,
// first polls for a while before it blocks.
template <class Condition>
bool spinUntil(Condition condition, SpinBudget::Duration spinTime = SpinBudget::full) {
  const auto deadline = std::chrono::steady_clock::now() + spinTime;
  do {
    for (int i = 0; i < 32; ++i) {
      if (condition())
        return true;
      _mm_pause();
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return condition();
}

void invoke(const Task& task) noexcept {
  // A task is a C callback; an exception thrown through it must not take
  // the pool thread (and the process) down with it.
  try {
    task.function(task.argument);
  } catch (...) {
  }
}

// The pool whose worker loop runs on this thread, if any.
thread_local const ThreadPool* t_pool = nullptr;

}  // namespace

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::start(unsigned threadCount) {
  std::lock_guard lock(m_mutex);
  if (m_running)
    return;
  const uint64_t generation = ++m_generation;
  for (unsigned i = 0; i < std::max(threadCount, 1u); ++i) {
    try {
      m_threads.emplace_back([this, generation] { workerLoop(generation); });
    } catch (const std::exception&) {
      break;  // run with the threads we have; none at all means inline
    }
  }
  m_running = !m_threads.empty();
}

void ThreadPool::stop() { finish(halt()); }

std::vector<std::thread> ThreadPool::halt() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    if (!m_running)
      return threads;
    m_running = false;
    ++m_generation;
    threads.swap(m_threads);
  }
  m_workAvailable.notify_all();
  return threads;
}

void ThreadPool::finish(std::vector<std::thread> threads) {
  const bool onPoolThread = t_pool == this;
  for (std::thread& thread : threads) {
    if (onPoolThread)
      thread.detach();
    else
      thread.join();
  }
}

Task* ThreadPool::submit(zorvan_tp_task_function function, void* argument) {
  if (function == nullptr)
    return nullptr;
  Task* task = new (std::nothrow) Task;
  if (task == nullptr)
    return nullptr;
  task->function = function;
  task->argument = argument;

  std::unique_lock lock(m_mutex);
  ++m_taskCount;
  if (!m_running) {
    run(*task, lock);
    return task;
  }
  m_queue.pushBack(task);
  m_queued.store(m_queue.size(), std::memory_order_relaxed);
  // A polling thread will take the task without a wake-up, and wakes the
  // next sleeper itself if more work is queued; the submitter pays for a
  // wake-up only when nobody polls.
  const bool wake = m_sleepers != 0 && m_spinners.load(std::memory_order_relaxed) == 0;
  lock.unlock();
  if (wake)
    m_workAvailable.notify_one();
  return task;
}

void ThreadPool::wait(Task* const* tasks, uint64_t count) {
  std::unique_lock lock(m_mutex);
  // Take unstarted tasks from the end of the list: the pool threads serve
  // the queue from its front, so the two sides rarely want the same task.
  for (uint64_t i = count; i-- > 0;) {
    Task* task = tasks[i];
    if (task != nullptr && task->state.load(std::memory_order_relaxed) == Task::State::Queued) {
      m_queue.remove(task);
      m_queued.store(m_queue.size(), std::memory_order_relaxed);
      run(*task, lock);
    }
  }
  for (uint64_t i = 0; i < count; ++i) {
    const Task* task = tasks[i];
    if (task == nullptr)
      continue;
    auto done = [task] { return task->state.load(std::memory_order_acquire) == Task::State::Done; };
    if (done())
      continue;
    lock.unlock();
    spinUntil(done);
    lock.lock();
    ++m_waiters;
    m_taskFinished.wait(lock, done);
    --m_waiters;
  }
}

void ThreadPool::release(Task* task) {
  if (task == nullptr)
    return;
  wait(&task, 1);
  {
    std::lock_guard lock(m_mutex);
    --m_taskCount;
  }
  delete task;
}

zorvan_tp_status ThreadPool::status() const {
  std::lock_guard lock(m_mutex);
  zorvan_tp_status status{};
  status.thread_count = static_cast<uint32_t>(m_threads.size());
  status.queued_count = m_queue.size();
  status.task_count = m_taskCount;
  return status;
}

void ThreadPool::workerLoop(uint64_t generation) {
  setThreadName("zorvan-tp");
  t_pool = this;
  SpinBudget spin;
  std::unique_lock lock(m_mutex);
  for (;;) {
    // A halted pool's threads run what was queued before the halt; once the
    // pool runs again, its queue belongs to the new threads, which the next
    // fini joins. A thread left from a fini on a pool thread (detached, as
    // it cannot join itself) would otherwise run a task that fini never
    // waits for.
    if (m_generation != generation && m_running)
      return;
    if (Task* task = m_queue.popFront()) {
      m_queued.store(m_queue.size(), std::memory_order_relaxed);
      // Pass the wake-up on while work is left that no polling thread takes:
      // all sleepers at once when several tasks wait, so that a large job
      // does not ramp up one wake-up after the other.
      if (!m_queue.empty() && m_sleepers != 0 &&
          m_spinners.load(std::memory_order_relaxed) == 0) {
        if (m_queue.size() > 1)
          m_workAvailable.notify_all();
        else
          m_workAvailable.notify_one();
      }
      run(*task, lock);
      continue;
    }
    if (m_generation != generation)
      return;
    if (spin.next() != SpinBudget::Duration::zero()) {
      m_spinners.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      spinUntil([this] { return m_queued.load(std::memory_order_relaxed) != 0; }, spin.next());
      lock.lock();
      m_spinners.fetch_sub(1, std::memory_order_relaxed);
      if (!m_queue.empty() || m_generation != generation)
        continue;
    }
    ++m_sleepers;
    const auto asleep = std::chrono::steady_clock::now();
    m_workAvailable.wait(lock);
    --m_sleepers;
    spin.wokeAfter(std::chrono::steady_clock::now() - asleep);
  }
}

void ThreadPool::run(Task& task, std::unique_lock<std::mutex>& lock) {
  task.state.store(Task::State::Running, std::memory_order_relaxed);
  lock.unlock();
  invoke(task);
  lock.lock();
  task.state.store(Task::State::Done, std::memory_order_release);
  if (m_waiters != 0)
    m_taskFinished.notify_all();
}

}  // namespace Zorvan::Tp
