#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Zorvan {

// Runs a task once, after a delay, on a thread of its own, unless cancelled
// first. The task runs with the callback's mutex held, so a cancel (or the
// destruction) from another thread waits until it has returned; the task
// must therefore never cancel or destroy its own callback.
class DelayedCallback {
public:
  // The delay is in seconds, rounded to the nearest millisecond; zero or
  // less runs the task at once.
  DelayedCallback(std::function<void()> task, double delay);
  ~DelayedCallback();

  DelayedCallback(const DelayedCallback&) = delete;
  DelayedCallback& operator=(const DelayedCallback&) = delete;

  // Keeps the task from starting and waits until the thread has ended.
  void cancel();

  // Whether the calling thread is the one running this callback's task,
  // where the callback must be neither cancelled nor destroyed.
  bool isTaskThread() const;

  // The wait for a delay in seconds: rounded half away from zero to whole
  // milliseconds and limited so that the deadline stays representable;
  // not-a-number counts as no delay.
  static std::chrono::milliseconds toWaitTime(double seconds);

private:
  void run();

  std::function<void()> m_task;
  double m_delay;
  std::mutex m_mutex;  // guards m_cancelled; held while the task runs
  std::condition_variable m_wakeUp;
  bool m_cancelled = false;
  std::mutex m_threadMutex;  // lets cancels from several threads join once
  std::unique_ptr<std::thread> m_thread;
};

}  // namespace Zorvan
