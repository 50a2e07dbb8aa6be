#pragma once

#include "asio.h"
#include "thread_wait.h"

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Zorvan::Nw {

// Threads that run an event loop in the place of a worker that waits. The
// loop has a fixed number of workers, and a caller's callback runs on one of
// them: a callback that waits inside a call of the library (a response, a
// connect) would take that worker's share of every other connection with
// it, and two such callbacks all of it, until what they wait for, which
// only the loop can bring, never comes. While a worker waits, a stand-in
// runs the loop in its place; it leaves once the wait has ended and the
// handler it runs, if any, has returned. Without waits there are none.
class StandInThreads {
public:
  class StandIn;

  StandInThreads(boost::asio::io_context& context, std::string name);
  // Joins every stand-in; the loop must have been stopped.
  ~StandInThreads();
  StandInThreads(const StandInThreads&) = delete;
  StandInThreads& operator=(const StandInThreads&) = delete;

  // Marks the calling thread as a worker of the loop, whose waits are
  // stood in for.
  void adoptThisThread();
  // The calling thread is about to wait, and then has waited: on a worker
  // or a stand-in, a stand-in runs the loop meanwhile. Nested waits of one
  // thread count once; on any other thread nothing happens.
  static void waitBegins();
  static void waitEnds();
  // After the loop has been stopped: every stand-in has left when this
  // returns, and no new one is called until restart.
  void joinAll();
  void restart();

  // Stand-ins that have not left the loop yet.
  size_t running();

private:
  // A new thread that runs the loop until dismissed; empty once stopping,
  // or when no thread can be started (the wait then holds the worker).
  std::shared_ptr<StandIn> call();
  void dismiss(const std::shared_ptr<StandIn>& standIn);
  void run(StandIn& standIn);
  // Under the mutex: joins those that have left.
  void reapLocked();

  boost::asio::io_context& m_context;
  const std::string m_name;
  std::mutex m_mutex;
  std::list<std::shared_ptr<StandIn>> m_standIns;
  bool m_stopping = false;
};

// Announces the waits of this library's threads.
inline constexpr ThreadWaitAnnouncer kLoopWaits{&StandInThreads::waitBegins,
                                                &StandInThreads::waitEnds};

}  // namespace Zorvan::Nw
