#pragma once
// Work handed to libzorvan-tp as objects. A task is submitted once; its owner
// waits for it before reading its result, and destroying it frees the pool's
// record of it.

#include <zorvan/tp.h>

#include <exception>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace Zorvan::ThreadPool {

class AbstractTask {
public:
  AbstractTask() = default;
  // Frees the pool task, waiting for it first when it has not finished, so
  // that the pool never runs a destroyed task.
  virtual ~AbstractTask();

  AbstractTask(const AbstractTask&) = delete;
  AbstractTask& operator=(const AbstractTask&) = delete;

  virtual void run() = 0;

  // The function handed to the pool; its argument is the task. An exception
  // of run is kept for the waiter: none may end a pool thread.
  static void runTask(void* task);

  // Hands the task to the pool. A task that the pool cannot create runs here
  // before the call returns: its work is never lost, and its result is never
  // read unwritten.
  void submit();

  zorvan_tp_task handle() const { return m_handle; }
  // After the wait: throws what run threw, if anything.
  void rethrowError() const {
    if (m_error)
      std::rethrow_exception(m_error);
  }

private:
  zorvan_tp_task m_handle = nullptr;
  std::exception_ptr m_error;
};

// A task with a result, readable once the task has been waited for.
template <typename T>
class TaskFunction : public AbstractTask {
public:
  const T& result() const { return m_result; }

protected:
  T m_result{};
};

// A task whose work is a callable with bound arguments; run stores what the
// callable returns.
template <typename T, typename F, typename... Args>
class TaskFunctionHelper final : public TaskFunction<T> {
public:
  explicit TaskFunctionHelper(F function, Args... arguments)
      : m_function(std::move(function)), m_arguments(std::move(arguments)...) {}

  void run() override { this->m_result = std::apply(m_function, m_arguments); }

private:
  F m_function;
  std::tuple<Args...> m_arguments;
};

// Returns when every submitted task of the list has finished, with one wait
// on the pool for exactly their handles; then throws the first task's
// exception, if any.
template <typename Task>
void waitForTasks(const std::vector<std::unique_ptr<Task>>& tasks) {
  std::vector<zorvan_tp_task> handles;
  handles.reserve(tasks.size());
  for (const auto& task : tasks)
    handles.push_back(task->handle());
  zorvan_tp_wait(handles.data(), handles.size());
  for (const auto& task : tasks)
    task->rethrowError();
}

}  // namespace Zorvan::ThreadPool
