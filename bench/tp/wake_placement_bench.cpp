// Where the machine's scheduler runs a thread woken by one that stays busy:
// the hand-off every pool task, stream event and data-ready wake-up makes.
// A thread sleeps on a condition variable; the waker notifies it and keeps
// its own CPU busy until the woken thread has noted the CPU it runs on.
// Printed: the share of wake-ups that ran on the waker's CPU although
// another CPU of the process was idle (then the two run one after the
// other, not side by side), and the time from notify to running. Pin the
// process with taskset to the CPUs the other benchmarks use.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void wakeWhileWakerBusy(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable wake;
  uint64_t wakeCount = 0;
  bool quit = false;
  std::atomic<int> ranOn{-1};
  std::atomic<int64_t> ranAt{0};
  std::thread sleeper([&] {
    uint64_t seen = 0;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return wakeCount != seen || quit; });
      if (quit)
        return;
      seen = wakeCount;
      ranAt = Clock::now().time_since_epoch().count();
      ranOn = sched_getcpu();
    }
  });

  uint64_t onWakerCpu = 0, elsewhere = 0;
  double latencySeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Long enough for the sleeper to be asleep, not polling.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ranOn = -1;
    state.ResumeTiming();
    const int waker = sched_getcpu();
    const auto notified = Clock::now();
    {
      std::lock_guard lock(mutex);
      ++wakeCount;
    }
    wake.notify_one();
    // Busy, but bounded: a wake-up that never comes ends the run.
    while (ranOn.load() < 0 && Clock::now() - notified < std::chrono::milliseconds(100)) {
    }
    const int ran = ranOn.load();
    if (ran < 0) {
      state.SkipWithError("the woken thread did not run within 100 ms");
      break;
    }
    (ran == waker ? onWakerCpu : elsewhere) += 1;
    latencySeconds += std::chrono::duration<double>(
                          Clock::duration(ranAt.load()) - notified.time_since_epoch())
                          .count();
  }
  {
    std::lock_guard lock(mutex);
    quit = true;
  }
  wake.notify_one();
  sleeper.join();
  const double wakes = static_cast<double>(onWakerCpu + elsewhere);
  if (wakes > 0) {
    state.counters["on_waker_cpu"] = static_cast<double>(onWakerCpu) / wakes;
    state.counters["wake_us"] = latencySeconds / wakes * 1e6;
  }
}

BENCHMARK(wakeWhileWakerBusy)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
