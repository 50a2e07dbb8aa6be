#include "network/connect_workers.h"

#include "thread_name.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Zorvan::Network {

namespace {

// A burst of detected or added servers connects at once; that many threads
// stay parked for the next burst.
constexpr size_t kMaxParkedConnectWorkers = 32;

// Tests find the threads by it.
constexpr const char* kConnectWorkerName = "zorvan-connect";

}  // namespace

struct ConnectWorker {
  std::thread thread;
  std::function<void()> job;
  std::condition_variable wake;
};

using WorkerPointer = std::shared_ptr<ConnectWorker>;

struct ConnectWorkers::Pool {
  std::mutex mutex;
  // Every thread not yet joined or let go, busy or parked; threads that
  // ended by themselves wait in ended to be joined.
  std::vector<WorkerPointer> workers;
  std::vector<WorkerPointer> parked;
  std::vector<WorkerPointer> ended;
  bool stopped = false;
};

namespace {

using Pool = ConnectWorkers::Pool;

// The pool of the thread, when it is a connect thread.
thread_local const Pool* t_pool = nullptr;

// Jobs of every pool handed to a thread and not yet done. Never destroyed:
// a context's teardown may still wait for its jobs while the process's exit
// destroys its statics.
std::mutex g_jobsMutex;
auto& g_jobsDone = *new std::condition_variable;
size_t g_jobs = 0;

void jobTaken() {
  std::lock_guard lock(g_jobsMutex);
  ++g_jobs;
}

void jobDone() {
  std::lock_guard lock(g_jobsMutex);
  if (--g_jobs == 0)
    g_jobsDone.notify_all();
}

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
void retireLocked(Pool& pool, const WorkerPointer& worker) {
  const auto found = std::find(pool.workers.begin(), pool.workers.end(), worker);
  if (found == pool.workers.end())
    return;
  pool.workers.erase(found);
  pool.ended.push_back(worker);
}

// Holds its pool: a stop on one of its threads lets the others go on alone.
void connectWorkerLoop(const std::shared_ptr<Pool>& pool, const WorkerPointer& worker) {
  setThreadName(kConnectWorkerName);
  t_pool = pool.get();
  std::unique_lock lock(pool->mutex);
  for (;;) {
    worker->wake.wait(lock, [&] { return worker->job || pool->stopped; });
    if (!worker->job)
      break;
    std::function<void()> job = std::exchange(worker->job, nullptr);
    lock.unlock();
    runJob(std::move(job));
    lock.lock();
    jobDone();
    if (pool->stopped || pool->parked.size() >= kMaxParkedConnectWorkers)
      break;
    pool->parked.push_back(worker);
  }
  retireLocked(*pool, worker);
}

}  // namespace

ConnectWorkers::ConnectWorkers() : m_pool(std::make_shared<Pool>()) {}

ConnectWorkers::~ConnectWorkers() { stop(); }

void ConnectWorkers::run(std::function<void()> job) {
  std::vector<WorkerPointer> ended;
  {
    std::lock_guard lock(m_pool->mutex);
    if (m_pool->stopped)
      throw std::runtime_error("Connects have ended");
    ended.swap(m_pool->ended);
    jobTaken();
    if (!m_pool->parked.empty()) {
      const WorkerPointer worker = std::move(m_pool->parked.back());
      m_pool->parked.pop_back();
      worker->job = std::move(job);
      worker->wake.notify_one();
    } else {
      auto worker = std::make_shared<ConnectWorker>();
      worker->job = std::move(job);
      try {
        // The thread waits for the mutex before it looks at its job.
        worker->thread = std::thread(connectWorkerLoop, m_pool, worker);
      } catch (...) {
        jobDone();
        throw;
      }
      m_pool->workers.push_back(std::move(worker));
    }
  }
  // Ended threads have left their loop; joining them is brief.
  joinConnectWorkers(ended);
}

void ConnectWorkers::stop() {
  std::vector<WorkerPointer> workers;
  {
    std::lock_guard lock(m_pool->mutex);
    m_pool->stopped = true;
    workers.swap(m_pool->workers);
    workers.insert(workers.end(), m_pool->ended.begin(), m_pool->ended.end());
    m_pool->ended.clear();
    m_pool->parked.clear();
    for (const WorkerPointer& worker : workers)
      worker->wake.notify_one();
  }
  if (t_pool == m_pool.get()) {
    for (const WorkerPointer& worker : workers)
      if (worker->thread.joinable())
        worker->thread.detach();
    return;
  }
  joinConnectWorkers(workers);
}

void waitForConnectJobs() {
  if (t_pool != nullptr)
    return;
  std::unique_lock lock(g_jobsMutex);
  g_jobsDone.wait(lock, [] { return g_jobs == 0; });
}

size_t busyConnectJobs() {
  std::lock_guard lock(g_jobsMutex);
  return g_jobs;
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
