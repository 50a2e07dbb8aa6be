#include "thread_pool.h"

#include <algorithm>
#include <new>
#include <pthread.h>

namespace Zorvan::Tp {
namespace {

void invoke(const Task& task) noexcept {
  // A task is a C callback; an exception thrown through it must not take
  // the pool thread (and the process) down with it.
  try {
    task.function(task.argument);
  } catch (...) {
  }
}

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

void ThreadPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    if (!m_running)
      return;
    m_running = false;
    ++m_generation;
    threads.swap(m_threads);
  }
  m_workAvailable.notify_all();
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id())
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
  lock.unlock();
  m_workAvailable.notify_one();
  return task;
}

void ThreadPool::wait(Task* const* tasks, uint64_t count) {
  std::unique_lock lock(m_mutex);
  // Take unstarted tasks from the end of the list: the pool threads serve
  // the queue from its front, so the two sides rarely want the same task.
  for (uint64_t i = count; i-- > 0;) {
    Task* task = tasks[i];
    if (task != nullptr && task->state == Task::State::Queued) {
      m_queue.remove(task);
      run(*task, lock);
    }
  }
  for (uint64_t i = 0; i < count; ++i) {
    const Task* task = tasks[i];
    if (task == nullptr)
      continue;
    ++m_waiters;
    m_taskFinished.wait(lock, [task] { return task->state == Task::State::Done; });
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
  pthread_setname_np(pthread_self(), "zorvan-tp");
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (Task* task = m_queue.popFront()) {
      run(*task, lock);
      continue;
    }
    if (m_generation != generation)
      return;
    m_workAvailable.wait(lock);
  }
}

void ThreadPool::run(Task& task, std::unique_lock<std::mutex>& lock) {
  task.state = Task::State::Running;
  lock.unlock();
  invoke(task);
  lock.lock();
  task.state = Task::State::Done;
  if (m_waiters != 0)
    m_taskFinished.notify_all();
}

}  // namespace Zorvan::Tp
