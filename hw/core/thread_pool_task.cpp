/*
 * Runs a task object through the pool's plain function callback and keeps an exception that run
 * throws for the waiter.
 */
#include "core/thread_pool_task.h"

namespace Zorvan::ThreadPool {

AbstractTask::~AbstractTask() {
  if (m_handle != nullptr)
    zorvan_tp_task_delete(m_handle);
}

void AbstractTask::runTask(void* task) {
  auto* self = static_cast<AbstractTask*>(task);
  try {
    self->run();
  } catch (...) {
    self->m_error = std::current_exception();
  }
}

void AbstractTask::submit() {
  m_handle = zorvan_tp_new_task(&AbstractTask::runTask, this);
  // The handle stays null in this case, so the destructor has no pool task to delete.
  if (m_handle == nullptr)
    runTask(this);
}

}  // namespace Zorvan::ThreadPool
