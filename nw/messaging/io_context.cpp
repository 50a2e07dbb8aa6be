#include "io_context.h"

#include "thread_name.h"

#include <exception>
#include <string>

namespace Zorvan::Nw {

IoContext::IoContext() {
  try {
    startThreads();
  } catch (...) {
    // A thread that did start must be joined before its std::thread dies.
    stopThreads();
    throw;
  }
}

IoContext::~IoContext() { stopThreads(); }

void IoContext::startThreads() {
  if (m_context.stopped())
    m_context.restart();
  if (m_work.stopped())
    m_work.restart();
  m_workGuard.emplace(m_context.get_executor());
  m_workThreadGuard.emplace(m_work.get_executor());
  for (int index = 0; index < threadCount; ++index) {
    std::string name = "nw-iocontext-" + std::to_string(index);
    m_threads.emplace_back(runWorker, std::ref(m_context), std::ref(m_monitor), std::move(name));
  }
  m_monitor.start();
  // Long work never runs a caller's callback: its waits need no stand-in.
  m_threads.emplace_back([this] {
    setThreadName("nw-work");
    runLoop(m_work);
  });
}

void IoContext::stopThreads() {
  // First, so that it calls no stand-in for a loop that stops.
  m_monitor.stop();
  m_workThreadGuard.reset();
  m_work.stop();
  m_workGuard.reset();
  m_context.stop();
  for (std::thread& thread : m_threads) {
    if (thread.joinable())
      thread.join();
  }
  m_threads.clear();
  m_monitor.joinStandIns();
}

void IoContext::restart() {
  stopThreads();
  startThreads();
}

void IoContext::runWorker(boost::asio::io_context& context, LoopMonitor& monitor,
                          const std::string& name) {
  setThreadName(name);
  const LoopMonitor::LoopThread loopThread(monitor);
  runLoop(context);
}

void IoContext::runLoop(boost::asio::io_context& context) {
  // A handler that fails must not take an I/O thread with it: whatever the
  // handler would have done next is lost, the loop goes on. Anything not
  // derived from std::exception is a fault that ends the process.
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception&) {
    }
  }
}

}  // namespace Zorvan::Nw
