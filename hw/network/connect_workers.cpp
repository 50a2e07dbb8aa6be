#include "network/connect_workers.h"

#include "thread_name.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace Zorvan::Network {

namespace {

// A burst of detected or added servers connects at once; that many threads
// stay parked for the next burst.
constexpr size_t kMaxParkedConnectWorkers = 32;

// Tests find the threads by it.
constexpr const char* kConnectWorkerName = "zorvan-connect";

struct ConnectWorker {
  std::thread thread;
  std::function<void()> job;
  std::condition_variable wake;
};

using WorkerPointer = std::shared_ptr<ConnectWorker>;

struct ConnectWorkerPool {
  std::mutex mutex;
  // Every thread not yet joined or let go, busy or parked; threads that
  // ended by themselves wait in ended to be joined.
  std::vector<WorkerPointer> workers;
  std::vector<WorkerPointer> parked;
  std::vector<WorkerPointer> ended;
  // A stop ends the threads of its generation.
  uint64_t generation = 0;
};

// Never destroyed: a process that ends without the library's fini still
// has parked threads, whose std::thread must not be destroyed joinable.
ConnectWorkerPool& connectWorkerPool() {
  static ConnectWorkerPool* const pool = new ConnectWorkerPool;
  return *pool;
}

thread_local ConnectWorker* t_connectWorker = nullptr;
thread_local std::function<void()> t_afterJob;

void runJob(std::function<void()> job) {
  try {
    job();
  } catch (const std::exception&) {
    // A job reports its own failures; the thread stays usable.
  }
}

void joinConnectWorkers(std::vector<WorkerPointer>& workers) {
  for (const WorkerPointer& worker : workers)
    if (worker->thread.joinable())
      worker->thread.join();
  workers.clear();
}

// Under the pool's mutex: moves the worker from the living to the ended
// ones, unless a stop has taken it already (and joins it).
void retireLocked(ConnectWorkerPool& pool, const WorkerPointer& worker) {
  const auto found = std::find(pool.workers.begin(), pool.workers.end(), worker);
  if (found == pool.workers.end())
    return;
  pool.workers.erase(found);
  pool.ended.push_back(worker);
}

void connectWorkerLoop(WorkerPointer worker, uint64_t generation) {
  setThreadName(kConnectWorkerName);
  t_connectWorker = worker.get();
  ConnectWorkerPool& pool = connectWorkerPool();
  std::unique_lock lock(pool.mutex);
  for (;;) {
    worker->wake.wait(lock, [&] { return worker->job || generation != pool.generation; });
    if (!worker->job)
      break;
    std::function<void()> job = std::exchange(worker->job, nullptr);
    lock.unlock();
    runJob(std::move(job));
    lock.lock();
    const bool stays =
        generation == pool.generation && pool.parked.size() < kMaxParkedConnectWorkers;
    if (stays)
      pool.parked.push_back(worker);
    if (t_afterJob) {
      std::function<void()> next = std::exchange(t_afterJob, nullptr);
      lock.unlock();
      runJob(std::move(next));
      lock.lock();
    }
    if (!stays)
      break;
  }
  retireLocked(pool, worker);
}

}  // namespace

void runConnectJob(std::function<void()> job) {
  ConnectWorkerPool& pool = connectWorkerPool();
  std::vector<WorkerPointer> ended;
  {
    std::lock_guard lock(pool.mutex);
    ended.swap(pool.ended);
    if (!pool.parked.empty()) {
      const WorkerPointer worker = std::move(pool.parked.back());
      pool.parked.pop_back();
      worker->job = std::move(job);
      worker->wake.notify_one();
    } else {
      auto worker = std::make_shared<ConnectWorker>();
      worker->job = std::move(job);
      // The thread waits for the mutex before it looks at its job.
      worker->thread = std::thread(connectWorkerLoop, worker, pool.generation);
      pool.workers.push_back(std::move(worker));
    }
  }
  // Ended threads have left their loop; joining them is brief.
  joinConnectWorkers(ended);
}

void stopConnectWorkers() {
  ConnectWorkerPool& pool = connectWorkerPool();
  std::vector<WorkerPointer> workers;
  {
    std::lock_guard lock(pool.mutex);
    ++pool.generation;
    workers.swap(pool.workers);
    workers.insert(workers.end(), pool.ended.begin(), pool.ended.end());
    pool.ended.clear();
    pool.parked.clear();
    for (const WorkerPointer& worker : workers)
      worker->wake.notify_one();
  }
  if (t_connectWorker != nullptr) {
    for (const WorkerPointer& worker : workers)
      if (worker->thread.joinable())
        worker->thread.detach();
    return;
  }
  joinConnectWorkers(workers);
}

void runAfterConnectJob(std::function<void()> next) {
  if (t_connectWorker == nullptr) {
    runJob(std::move(next));
    return;
  }
  t_afterJob = std::move(next);
}

void ConnectJob::begin() {
  std::lock_guard lock(m_mutex);
  m_runner = std::this_thread::get_id();
}

void ConnectJob::finish() {
  std::lock_guard lock(m_mutex);
  m_done = true;
  m_finished.notify_all();
}

void ConnectJob::waitUnlessOwnThread() {
  std::unique_lock lock(m_mutex);
  if (m_runner == std::this_thread::get_id())
    return;
  m_finished.wait(lock, [this] { return m_done; });
}

}  // namespace Zorvan::Network
