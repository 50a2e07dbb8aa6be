/*
 * Exports the thread pool through C functions, with opaque handles standing for Task pointers.
 * Init and fini share a reference count under one mutex: an acquire that reports true starts the
 * default pool, a release that reports true halts it. Task calls bypass that mutex and work
 * without any init, because a pool that is not running executes the task inside submit.
 */
#include "library.h"
#include "reference_count.h"
#include "shared/usable_cpus.h"

#include <zorvan/tp.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan::Tp {
namespace {

Zorvan::ReferenceCount g_references;
std::mutex g_lifecycleMutex;
std::atomic<unsigned> g_threadCount{0};

// Every export runs its body through here: nothing thrown inside the library
// reaches the caller, who gets the fallback instead.
template <class Result, class Body>
Result guarded(Result fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

template <class Body>
void guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

struct Context {
  uint64_t count;
};

}  // namespace

ThreadPool& defaultPool() {
  static ThreadPool* const pool = new ThreadPool;
  return *pool;
}

void setThreadCount(unsigned threadCount) { g_threadCount.store(threadCount); }

int64_t referenceCount() { return g_references.value(); }

}  // namespace Zorvan::Tp

using namespace Zorvan::Tp;

void zorvan_tp_init(void) {
  guarded([] {
    std::lock_guard lock(g_lifecycleMutex);
    if (!g_references.acquire())
      return;
    // Read only here, so a count set while the pool runs waits for the next start.
    unsigned threads = g_threadCount.load();
    if (threads == 0)
      threads = usableCpuCount();
    defaultPool().start(threads);
  });
}

void zorvan_tp_fini(void) {
  guarded([] {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(g_lifecycleMutex);
      if (g_references.release())
        threads = defaultPool().halt();
    }
    // Joined without the lifecycle mutex: a task still running may start
    // the pool again (directly or through a library built on it).
    defaultPool().finish(std::move(threads));
  });
}

bool zorvan_tp_get_status(zorvan_tp_status* status, uint64_t size) {
  // A larger size is accepted, but only sizeof(zorvan_tp_status) bytes are written.
  if (status == nullptr || size < sizeof(zorvan_tp_status))
    return false;
  return guarded(false, [status] {
    *status = defaultPool().status();
    return true;
  });
}

zorvan_tp_context zorvan_tp_context_create(uint64_t count) {
  Context* context = new (std::nothrow) Context{count};
  return reinterpret_cast<zorvan_tp_context>(context);
}

void zorvan_tp_context_destroy(zorvan_tp_context context) {
  delete reinterpret_cast<Context*>(context);
}

zorvan_tp_task zorvan_tp_context_new_task(zorvan_tp_context, zorvan_tp_task_function function,
                                          void* argument) {
  // A null function, no memory or an exception all give a null handle; runChunks relies on that to
  // run the chunk itself.
  return guarded(zorvan_tp_task{}, [&] { return toHandle(defaultPool().submit(function, argument)); });
}

zorvan_tp_task zorvan_tp_new_task(zorvan_tp_task_function function, void* argument) {
  return zorvan_tp_context_new_task(nullptr, function, argument);
}

void zorvan_tp_wait(const zorvan_tp_task* tasks, uint64_t count) {
  if (tasks == nullptr)
    return;
  guarded([&] { defaultPool().wait(reinterpret_cast<Task* const*>(tasks), count); });
}

void zorvan_tp_task_delete(zorvan_tp_task task) {
  // Blocks until the task is done, running it here if it is still queued; the handle dangles
  // afterwards.
  guarded([task] { defaultPool().release(toTask(task)); });
}
