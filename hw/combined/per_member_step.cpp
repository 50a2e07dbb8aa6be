/*
 * Cuts the index range into consecutive shares, at most one per hardware thread, hands all but the
 * last to pool tasks and runs the last on the calling thread. The tasks hold pointers into a local
 * vector of ranges and to the caller's function, so the tasks are waited for before anything is
 * released.
 */
#include "combined/per_member_step.h"

#include <exception>
#include <thread>
#include <vector>

namespace Zorvan {

namespace {

struct TaskRange {
  const std::function<void(size_t)>* step;
  size_t first;
  size_t end;
};

void runRange(const TaskRange& range) noexcept {
  for (size_t i = range.first; i < range.end; ++i)
    (*range.step)(i);
}

void runTask(void* argument) { runRange(*static_cast<const TaskRange*>(argument)); }

}  // namespace

void runPerMember(zorvan_tp_context context, size_t count,
                  const std::function<void(size_t)>& step) {
  if (count == 0)
    return;
  if (count == 1) {
    runRange({&step, 0, 1});
    return;
  }
  size_t threads = std::thread::hardware_concurrency();
  if (threads == 0)
    threads = 1;
  const size_t perTask = count / threads;
  size_t extra = count % threads;
  // The calling thread's share is not counted: 10 items on 4 threads make 3 tasks of 3, 3 and 2
  // items and leave items 8 and 9 to the caller, while 3 items on 8 threads make 2 tasks of one
  // item each.
  const size_t taskCount = perTask > 0 ? threads - 1 : extra - 1;

  std::vector<TaskRange> ranges;
  ranges.reserve(taskCount);
  size_t next = 0;
  for (size_t t = 0; t < taskCount; ++t) {
    size_t size = perTask;
    if (extra > 0) {
      ++size;
      --extra;
    }
    ranges.push_back({&step, next, next + size});
    next += size;
  }
  std::vector<zorvan_tp_task> tasks;
  tasks.reserve(ranges.size());
  std::vector<const TaskRange*> notQueued;
  for (TaskRange& range : ranges) {
    zorvan_tp_task task = zorvan_tp_context_new_task(context, &runTask, &range);
    if (task != nullptr)
      tasks.push_back(task);
    else
      notQueued.push_back(&range);
  }
  for (const TaskRange* range : notQueued)
    runRange(*range);
  runRange({&step, next, count});
  if (!tasks.empty())
    zorvan_tp_wait(tasks.data(), tasks.size());
  for (zorvan_tp_task task : tasks)
    zorvan_tp_task_delete(task);
}

}  // namespace Zorvan
