/*
 * Divides a range of positions into near-equal chunks and runs them in parallel. runChunks takes
 * its layout from planChunks, submits every chunk but the last, runs that one itself, then waits,
 * frees the tasks and rethrows. Each TaskRecord carries a chunk's bounds to its task and an
 * exception back.
 */
#include "parallel_for.h"
#include "usable_cpus.h"

#include <atomic>
#include <exception>
#include <memory>

namespace Zorvan::Tp {
namespace {

std::atomic<uint64_t> g_concurrencyOverride{0};

struct TaskRecord {
  Detail::ChunkFunction run;
  void* loop;
  uint64_t first;
  uint64_t end;
  std::exception_ptr error;
};

void runTask(void* argument) {
  auto& record = *static_cast<TaskRecord*>(argument);
  try {
    record.run(record.loop, record.first, record.end);
  } catch (...) {
    // Kept for runChunks to rethrow; the pool swallows whatever leaves a task, so the loop would
    // seem to have succeeded.
    record.error = std::current_exception();
  }
}

}  // namespace

ChunkPlan planChunks(uint64_t positions, uint64_t workers) {
  ChunkPlan plan;
  plan.positions = positions;
  workers = workers == 0 ? 1 : workers;
  // Never more chunks than positions, so none is empty: 10 positions over 4 workers give base 2
  // and longer 2, hence chunks of 3, 3, 2 and 2.
  plan.chunks = positions >= workers ? workers : positions;
  if (plan.chunks != 0) {
    plan.base = positions / plan.chunks;
    plan.longer = positions % plan.chunks;
  }
  return plan;
}

uint64_t concurrency() {
  const uint64_t forced = g_concurrencyOverride.load(std::memory_order_relaxed);
  if (forced != 0)
    return forced;
  return usableCpuCount();
}

void setConcurrencyForTesting(uint64_t workers) {
  g_concurrencyOverride.store(workers, std::memory_order_relaxed);
}

namespace Detail {

void runChunks(zorvan_tp_context context, uint64_t positions, ChunkFunction run, void* loop) {
  const ChunkPlan plan = planChunks(positions, concurrency());
  if (plan.chunks <= 1) {
    if (positions != 0)
      run(loop, 0, positions);
    return;
  }

  // Everything is allocated before the first task exists: once a task runs
  // it refers to the caller's frame, and the frame must not unwind before
  // the wait.
  const uint64_t taskCount = plan.chunks - 1;
  std::unique_ptr<TaskRecord[]> records(new TaskRecord[taskCount]);
  std::unique_ptr<zorvan_tp_task[]> tasks(new zorvan_tp_task[taskCount]);

  std::exception_ptr callerError;
  for (uint64_t k = 0; k < taskCount; ++k) {
    records[k] = TaskRecord{run, loop, plan.begin(k), plan.end(k), nullptr};
    tasks[k] = zorvan_tp_context_new_task(context, runTask, &records[k]);
    if (tasks[k] == nullptr)
      runTask(&records[k]);
  }
  try {
    run(loop, plan.begin(taskCount), positions);
  } catch (...) {
    callerError = std::current_exception();
  }

  // Must precede any rethrow, since unfinished tasks still use the records and the caller's loop.
  zorvan_tp_wait(tasks.get(), taskCount);
  for (uint64_t k = 0; k < taskCount; ++k) {
    if (tasks[k] != nullptr)
      zorvan_tp_task_delete(tasks[k]);
  }

  // The calling thread's own exception wins, then that of the lowest chunk; the others are
  // dropped.
  if (callerError)
    std::rethrow_exception(callerError);
  for (uint64_t k = 0; k < taskCount; ++k) {
    if (records[k].error)
      std::rethrow_exception(records[k].error);
  }
}

}  // namespace Detail
}  // namespace Zorvan::Tp
