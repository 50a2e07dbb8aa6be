#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Zorvan::Network {

// The threads that one library context's background connects run on. A
// connect waits on its thread for the network library's report, so a job
// never waits for a thread that another job holds: it takes a parked thread
// or starts a new one. A thread that has finished its job stays parked for
// the next one (starting a thread costs more than a whole connect on
// loopback), up to a bound; beyond it the thread ends.
class ConnectWorkers {
public:
  ConnectWorkers();
  // Stops them.
  ~ConnectWorkers();

  ConnectWorkers(const ConnectWorkers&) = delete;
  ConnectWorkers& operator=(const ConnectWorkers&) = delete;

  // Throws std::system_error when no thread can be started, and
  // std::runtime_error once stopped; the job has not run then.
  void run(std::function<void()> job);
  // Refuses further jobs, waits for those under way and ends every thread.
  // Called on one of these threads, it waits for none (a job may be waiting
  // for this very thread) and lets them all end by themselves.
  void stop();

  struct Pool;

private:
  const std::shared_ptr<Pool> m_pool;
};

// Waits until no job of any context runs; at once on a thread of a job (it
// cannot wait for itself).
void waitForConnectJobs();
// How many jobs of any context run now: threads parked for the next job are
// not counted.
size_t busyConnectJobs();

// One background connect as its server sees it: the server waits for the
// job to finish before it goes, except on the job's own thread.
class ConnectJob {
public:
  // On the job's thread, before its work.
  void begin();
  // On the job's thread, after its work and after it let go of its server.
  void finish();
  // Returns once the job has finished, or at once on its own thread.
  void waitUnlessOwnThread();

private:
  std::mutex m_mutex;
  std::condition_variable m_finished;
  std::thread::id m_runner;
  bool m_done = false;
};

}  // namespace Zorvan::Network
