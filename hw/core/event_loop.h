#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan {

// A serial task queue with a thread of its own. Work that arrives on foreign
// threads is posted here so that it reaches callers one task at a time, in
// the order it was posted. Tasks handle their own failures: one that lets an
// exception out ends the process.
class EventLoop {
public:
  using Task = std::function<void()>;

  EventLoop();
  // The owner stops the loop first; tasks still queued are dropped unrun.
  ~EventLoop();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Idle to running; throws std::runtime_error "Unexpected state" otherwise.
  void start();
  // Any thread, also the loop's own; a task posted from a task runs in a
  // later batch. Posting to a stopped loop only queues the task.
  void post(Task task) noexcept;
  // Running to idle once every task posted before it has run; throws
  // std::runtime_error "Unexpected state" when not running. Never call it
  // from the loop's own thread.
  void stop();

  // Whether a stop has begun and not yet ended: the tasks posted before it
  // still run. A task that holds the loop can tell the stop is waiting.
  bool isStopping() const { return m_state.load() == Stopping; }

  // Whether the caller runs on this loop's thread.
  bool isLoopThread() const;
  // Whether the caller runs on the thread of any event loop.
  static bool isAnyLoopThread() noexcept;

private:
  enum State : uint32_t { Running = 0, Stopping = 1, Idle = 2 };

  void run();

  std::mutex m_mutex;
  std::condition_variable m_wakeUp;
  std::vector<Task> m_queue;
  bool m_running = true;  // touched by the loop's thread only while it runs
  std::thread m_thread;
  // Set by the thread itself: the handle above is still being assigned when
  // the first task may ask.
  std::atomic<std::thread::id> m_threadId;
  std::atomic<uint32_t> m_state{Idle};
};

}  // namespace Zorvan
