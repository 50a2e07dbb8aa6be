#pragma once

#include "asio.h"

#include <optional>
#include <thread>
#include <vector>

namespace Zorvan::Nw {

// The one event loop of the library and its two worker threads. Every socket,
// resolver, timer, strand and acceptor of the library lives on context(), so
// every completion handler runs on one of these threads.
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

private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  static void runWorker(boost::asio::io_context& context, const std::string& name);

  boost::asio::io_context m_context;
  std::vector<std::thread> m_threads;
  std::optional<WorkGuard> m_workGuard;
};

// The event loop of the running library; throws std::runtime_error while
// the library is not initialised.
boost::asio::io_context& libraryContext();

}  // namespace Zorvan::Nw
