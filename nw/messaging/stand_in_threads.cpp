#include "stand_in_threads.h"

#include "loop_monitor.h"
#include "thread_name.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace Zorvan::Nw {
namespace {

// How soon an idle stand-in sees that it has been dismissed when the
// wake-up posted for it went to another thread.
constexpr std::chrono::milliseconds kDismissalCheck{20};

}  // namespace

class StandInThreads::StandIn {
public:
  std::thread thread;
  std::atomic<bool> dismissed{false};
  std::atomic<bool> left{false};
};

StandInThreads::StandInThreads(boost::asio::io_context& context, std::string name,
                               LoopMonitor& monitor)
    : m_context(context), m_name(std::move(name)), m_monitor(monitor) {}

StandInThreads::~StandInThreads() { joinAll(); }

std::shared_ptr<StandInThreads::StandIn> StandInThreads::call() {
  std::lock_guard lock(m_mutex);
  reapLocked();
  if (m_stopping)
    return nullptr;
  auto standIn = std::make_shared<StandIn>();
  try {
    standIn->thread = std::thread([this, standIn = standIn.get()] { run(*standIn); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  m_standIns.push_back(standIn);
  m_started.fetch_add(1);
  return standIn;
}

void StandInThreads::dismiss(const std::shared_ptr<StandIn>& standIn) noexcept {
  if (!standIn)
    return;
  standIn->dismissed.store(true);
  // Wakes a thread idle in the loop: the stand-in, mostly, which leaves.
  try {
    boost::asio::post(m_context, [] {});
  } catch (const std::exception&) {
  }
}

void StandInThreads::run(StandIn& standIn) {
  // Its own name from the start: a thread takes its creator's.
  setThreadName(m_name);
  {
    const LoopMonitor::LoopThread loopThread(m_monitor);
    while (!standIn.dismissed.load() && !m_context.stopped()) {
      // As a worker: a handler that fails is lost, the loop goes on.
      try {
        m_context.run_one_for(kDismissalCheck);
      } catch (const std::exception&) {
      }
    }
  }
  standIn.left.store(true);
}

void StandInThreads::reapLocked() {
  for (auto standIn = m_standIns.begin(); standIn != m_standIns.end();) {
    if ((*standIn)->left.load()) {
      (*standIn)->thread.join();
      standIn = m_standIns.erase(standIn);
    } else {
      ++standIn;
    }
  }
}

void StandInThreads::joinAll() {
  std::list<std::shared_ptr<StandIn>> standIns;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    standIns.swap(m_standIns);
  }
  for (const std::shared_ptr<StandIn>& standIn : standIns) {
    standIn->dismissed.store(true);
    if (standIn->thread.joinable())
      standIn->thread.join();
  }
}

void StandInThreads::restart() {
  std::lock_guard lock(m_mutex);
  m_stopping = false;
}

size_t StandInThreads::running() {
  std::lock_guard lock(m_mutex);
  reapLocked();
  return m_standIns.size();
}

}  // namespace Zorvan::Nw
