#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace Zorvan::Test::UsbSim {

// The time of simulated instruments. Tests that shorten the drivers' waits
// (UsbWaitRecorder) shorten the instruments' delays by the same divisor, so
// that both sides keep their proportions.
class SimTime {
public:
  // 1: real time.
  static void setDivisor(int divisor);
  static int divisor();
  static std::chrono::microseconds real(std::chrono::microseconds simulated);
};

// A thread of a model's own for what it does later by itself (a conversion
// that completes, a status that changes), in the order of the times asked
// for; tasks run one at a time and may call the model's port. Tasks still
// waiting when the scheduler goes are dropped.
class ModelScheduler {
public:
  ModelScheduler();
  ~ModelScheduler();

  ModelScheduler(const ModelScheduler&) = delete;
  ModelScheduler& operator=(const ModelScheduler&) = delete;

  // Runs task once the simulated delay has passed.
  void after(std::chrono::microseconds delay, std::function<void()> task);
  // Returns once no task runs (at once on the scheduler's own thread): a
  // model that has just let go of its port knows that no task uses it.
  void waitWhileRunning();

private:
  void run();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_tasks;
  bool m_stopping = false;
  bool m_running = false;
  std::thread m_thread;
};

}  // namespace Zorvan::Test::UsbSim
