#pragma once

#include "task.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan::Tp {

// A fixed set of threads that run submitted tasks in submission order.
//
// Waiting never depends on a free pool thread: a waiter first runs those of
// its tasks that nobody has started, so tasks that create tasks and wait for
// them finish on a pool of any size, including one thread.
class ThreadPool {
public:
  ThreadPool() = default;
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts up to threadCount threads (at least one is asked for); the pool
  // runs tasks inline while no thread could be started. Does nothing while
  // running.
  void start(unsigned threadCount);
  // Runs what is still queued, then ends the threads: halt(), then
  // finish() with what it returned.
  void stop();
  // The pool runs tasks inline from now on; the threads returned run what is
  // still queued and then end. A start after it starts new threads.
  [[nodiscard]] std::vector<std::thread> halt();
  // Waits for threads that halt() returned. On a thread of this pool it
  // waits for none of them: one may be waiting for the task that called it
  // (a task stopping the pool while another waits for it), so they are left
  // to end by themselves.
  void finish(std::vector<std::thread> threads);

  // Never returns nullptr except for a null function or when memory runs
  // out. While the pool is stopped the task runs before submit returns.
  Task* submit(zorvan_tp_task_function function, void* argument);
  // Null entries are skipped.
  void wait(Task* const* tasks, uint64_t count);
  // Waits for the task if needed, then frees it.
  void release(Task* task);

  zorvan_tp_status status() const;

private:
  void workerLoop(uint64_t generation);
  // Runs a task that the caller took out of the queue (or never queued);
  // lock is held on entry and on return.
  void run(Task& task, std::unique_lock<std::mutex>& lock);

  mutable std::mutex m_mutex;
  std::condition_variable m_workAvailable;
  std::condition_variable m_taskFinished;
  TaskQueue m_queue;
  // The queue's length, readable without the mutex by spinning threads.
  std::atomic<uint32_t> m_queued{0};
  std::vector<std::thread> m_threads;
  // A thread ends when the queue is empty and the generation it was started
  // for has passed.
  uint64_t m_generation = 0;
  bool m_running = false;
  uint32_t m_waiters = 0;
  uint32_t m_sleepers = 0;  // pool threads blocked on m_workAvailable
  // Pool threads polling for work; changed under the mutex, read without it.
  std::atomic<uint32_t> m_spinners{0};
  uint64_t m_taskCount = 0;
};

}  // namespace Zorvan::Tp
