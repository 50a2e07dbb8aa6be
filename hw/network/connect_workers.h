#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Zorvan::Network {

// The threads that background connects run on. A connect waits on its
// thread for the network library's report, so a job never waits for a
// thread that another job holds: it takes a parked thread or starts a new
// one. A thread that has finished its job stays parked for the next one
// (starting a thread costs more than a whole connect on loopback), up to a
// bound; beyond it the thread ends.
//
// Throws std::system_error when no thread can be started; the job has not
// run then.
void runConnectJob(std::function<void()> job);

// Called from a job: next runs on the job's thread once the job has returned
// and the thread is parked, free for the next job, so a job that next
// starts may take this very thread. One per job; a second replaces the first.
void runAfterConnectJob(std::function<void()> next);

// Ends every parked thread and waits for it. Call it once no job runs any
// more; called on a thread of the pool, it waits for none (a job may be
// waiting for this very thread) and lets them all end by themselves. Jobs
// started afterwards start new threads.
void stopConnectWorkers();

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
