#pragma once

#include "asio.h"
#include "loop_monitor.h"

#include <optional>
#include <thread>
#include <vector>

namespace Zorvan::Nw {

// The one event loop of the library and its two worker threads. Every socket,
// resolver, timer, strand and acceptor of the library lives on context(), so
// every completion handler runs on one of these threads. Work that may take
// long, whatever a peer makes of it (inflating large messages), runs in
// slices on workContext() and its one thread instead, so that it never
// keeps the I/O threads from the other connections. A worker held by a
// caller's callback that runs long has a stand-in run the loop until the
// callback returns (LoopMonitor).
class IoContext {
public:
  static constexpr int threadCount = 2;

  IoContext();
  ~IoContext();
  IoContext(const IoContext&) = delete;
  IoContext& operator=(const IoContext&) = delete;

  void startThreads();
  // Stops the loop after the handlers that are running; handlers not yet run
  // stay pending. Must not be called from one of the worker threads.
  void stopThreads();
  void restart();

  boost::asio::io_context& context() { return m_context; }
  boost::asio::io_context& workContext() { return m_work; }
  // Stand-ins that run the loop in the place of held threads now, and all
  // that were called since the threads started.
  size_t standInCount() { return m_monitor.standInsRunning(); }
  size_t standInsStarted() { return m_monitor.standInsStarted(); }
  // Whether the loop's monitor sleeps until the next caller's code begins.
  bool monitorAsleep() const { return m_monitor.asleep(); }

private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  static void runWorker(boost::asio::io_context& context, LoopMonitor& monitor,
                        const std::string& name);
  static void runLoop(boost::asio::io_context& context);

  boost::asio::io_context m_context;
  // Destroyed first: its pending handlers may own objects with sockets on
  // m_context.
  boost::asio::io_context m_work;
  LoopMonitor m_monitor{m_context, "nw-stand-in"};
  std::vector<std::thread> m_threads;
  std::optional<WorkGuard> m_workGuard;
  std::optional<WorkGuard> m_workThreadGuard;
};

// The event loop of the running library; throws std::runtime_error while
// the library is not initialised.
boost::asio::io_context& libraryContext();
// The loop for long work of the running library; throws as libraryContext.
boost::asio::io_context& libraryWorkContext();

}  // namespace Zorvan::Nw
