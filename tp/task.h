#pragma once

#include <zorvan/tp.h>

#include <atomic>
#include <cstdint>

namespace Zorvan::Tp {

// One scheduled call. The links and every change of state happen under the
// mutex of the pool that the task was submitted to; the state may be read
// without it (a waiter spinning for Done).
struct Task {
  enum class State : uint8_t { Queued, Running, Done };

  zorvan_tp_task_function function = nullptr;
  void* argument = nullptr;
  std::atomic<State> state{State::Queued};
  // Links of the pool's queue while the task is queued.
  Task* previous = nullptr;
  Task* next = nullptr;
};

// Tasks in submission order; unlinking from the middle is O(1), so a waiting
// thread can take its own tasks out of the queue.
class TaskQueue {
public:
  bool empty() const { return m_first == nullptr; }
  uint32_t size() const { return m_size; }
  void pushBack(Task* task);
  Task* popFront();
  void remove(Task* task);

private:
  Task* m_first = nullptr;
  Task* m_last = nullptr;
  uint32_t m_size = 0;
};

inline Task* toTask(zorvan_tp_task handle) { return reinterpret_cast<Task*>(handle); }
inline zorvan_tp_task toHandle(Task* task) { return reinterpret_cast<zorvan_tp_task>(task); }

}  // namespace Zorvan::Tp
