/*
 * Keeps tasks in a doubly linked list threaded through their own previous and next pointers, so
 * queueing allocates nothing.
 */
#include "task.h"

namespace Zorvan::Tp {

void TaskQueue::pushBack(Task* task) {
  task->previous = m_last;
  task->next = nullptr;
  if (m_last != nullptr)
    m_last->next = task;
  else
    m_first = task;
  m_last = task;
  ++m_size;
}

Task* TaskQueue::popFront() {
  Task* task = m_first;
  if (task != nullptr)
    remove(task);
  return task;
}

// The task must be in this queue: one with both links null would empty the list.
void TaskQueue::remove(Task* task) {
  if (task->previous != nullptr)
    task->previous->next = task->next;
  else
    m_first = task->next;
  if (task->next != nullptr)
    task->next->previous = task->previous;
  else
    m_last = task->previous;
  task->previous = task->next = nullptr;
  --m_size;
}

}  // namespace Zorvan::Tp
