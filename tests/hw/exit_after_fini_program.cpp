// A caller that returns from main after its last zorvan_hw_fini while the
// library's state is still held by a call of its own: the server-added
// callback of the first server detected updates the device list (which
// waits while detected servers connect), and main finalises meanwhile. Once
// the update has returned, main waits the given milliseconds and returns.
// The update's end hands the teardown to a thread of its own, which waits
// for the callback to return; the callback returns only once main has
// returned, and a while later, so that exit is under way while the
// teardown runs, every time.
//
//   exit_after_fini_program DELAY_MS
//
// Prints "updating" once the update has begun, "fini returned", then
// "update returned". Exits 0, or 2 when a step did not come within its
// bound.

#include <zorvan/hw.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

enum class Step { none, updating, updated, returning };

// How long the callback holds the teardown once main has returned.
constexpr std::chrono::milliseconds kHoldAfterReturn{300};

std::mutex g_mutex;
std::condition_variable g_changed;
Step g_step = Step::none;

void reach(Step step) {
  std::lock_guard lock(g_mutex);
  g_step = step;
  g_changed.notify_all();
}

bool awaitStep(Step step, std::chrono::seconds limit) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, limit, [step] { return g_step >= step; });
}

void onServerAdded(void*, uint32_t handle) {
  bool first = false;
  {
    std::lock_guard lock(g_mutex);
    first = g_step == Step::none;
  }
  if (first) {
    reach(Step::updating);
    zorvan_hw_devicelist_update();
    reach(Step::updated);
    if (awaitStep(Step::returning, std::chrono::seconds(30)))
      std::this_thread::sleep_for(kHoldAfterReturn);
  }
  zorvan_hw_object_close(handle);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: exit_after_fini_program DELAY_MS\n");
    return 2;
  }
  const std::chrono::milliseconds delay(std::atoi(argv[1]));
  zorvan_hw_init();
  zorvan_hw_network_servers_set_callback_added(&onServerAdded, nullptr);
  if (zorvan_hw_network_set_auto_detect_enabled(1) != 1) {
    std::fprintf(stderr, "detection did not start\n");
    return 2;
  }
  if (!awaitStep(Step::updating, std::chrono::seconds(30))) {
    std::fprintf(stderr, "no server was detected\n");
    return 2;
  }
  std::printf("updating\n");
  std::fflush(stdout);
  zorvan_hw_fini();
  std::printf("fini returned\n");
  std::fflush(stdout);
  if (!awaitStep(Step::updated, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the update did not return\n");
    return 2;
  }
  std::printf("update returned\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(delay);
  reach(Step::returning);
  return 0;
}
