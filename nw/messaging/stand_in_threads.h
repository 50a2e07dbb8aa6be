#pragma once

#include "asio.h"

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Zorvan::Nw {

class LoopMonitor;

// Threads that run an event loop in the place of one of its threads that a
// caller's code holds (the loop monitor calls and dismisses them). A
// stand-in is a thread of the loop like the others, whose callers' code is
// watched in turn; dismissed, it leaves once the handler it runs, if any,
// has returned.
class StandInThreads {
public:
  class StandIn;

  StandInThreads(boost::asio::io_context& context, std::string name, LoopMonitor& monitor);
  // Joins every stand-in; the loop must have been stopped.
  ~StandInThreads();
  StandInThreads(const StandInThreads&) = delete;
  StandInThreads& operator=(const StandInThreads&) = delete;

  // A new thread that runs the loop until dismissed; empty once stopping,
  // or when no thread can be started (the caller's code then holds its
  // thread).
  std::shared_ptr<StandIn> call();
  void dismiss(const std::shared_ptr<StandIn>& standIn) noexcept;

  // After the loop has been stopped: every stand-in has left when this
  // returns, and no new one is called until restart.
  void joinAll();
  void restart();

  // Stand-ins that have not left the loop yet.
  size_t running();
  // Stand-ins called since the loop began.
  size_t started() const { return m_started.load(); }

private:
  void run(StandIn& standIn);
  // Under the mutex: joins those that have left.
  void reapLocked();

  boost::asio::io_context& m_context;
  const std::string m_name;
  LoopMonitor& m_monitor;
  std::mutex m_mutex;
  std::list<std::shared_ptr<StandIn>> m_standIns;
  bool m_stopping = false;
  std::atomic<size_t> m_started{0};
};

}  // namespace Zorvan::Nw
