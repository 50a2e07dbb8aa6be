#include "core/event_loop.h"

#include "thread_name.h"
#include "thread_slice.h"

#include <stdexcept>
#include <utility>

namespace Zorvan {
namespace {

thread_local bool t_loopThread = false;

}  // namespace

EventLoop::EventLoop() = default;

EventLoop::~EventLoop() = default;

void EventLoop::start() {
  uint32_t expected = Idle;
  if (!m_state.compare_exchange_strong(expected, Running))
    throw std::runtime_error("Unexpected state");
  try {
    m_thread = std::thread(&EventLoop::run, this);
  } catch (...) {
    m_state.store(Idle);
    throw;
  }
}

void EventLoop::post(Task task) noexcept {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(task));
  }
  m_wakeUp.notify_one();
}

void EventLoop::stop() {
  uint32_t expected = Running;
  if (!m_state.compare_exchange_strong(expected, Stopping))
    throw std::runtime_error("Unexpected state");
  post([this] { m_running = false; });
  m_thread.join();
  m_state.store(Idle);
}

bool EventLoop::isLoopThread() const { return std::this_thread::get_id() == m_threadId.load(); }

bool EventLoop::isAnyLoopThread() noexcept { return t_loopThread; }

void EventLoop::run() {
  // A new thread takes its creator's name, a network thread's say, for life.
  setThreadName("zorvan-events");
  requestShortSlices();
  m_threadId.store(std::this_thread::get_id());
  t_loopThread = true;
  m_running = true;
  // Swapping whole batches keeps posters from waiting on running tasks, and
  // the two arrays trade storage so the steady state allocates nothing.
  std::vector<Task> batch;
  while (m_running) {
    {
      std::unique_lock lock(m_mutex);
      m_wakeUp.wait(lock, [this] { return !m_queue.empty(); });
      batch.swap(m_queue);
    }
    for (Task& task : batch) {
      if (task)
        task();
    }
    batch.clear();
  }
  m_threadId.store(std::thread::id());
}

}  // namespace Zorvan
