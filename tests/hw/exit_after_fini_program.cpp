// A caller that returns from main right after its last zorvan_hw_fini while
// the server-added callback of the first server detected is, or has just
// been, inside a device-list update (which waits while detected servers
// connect). Two ways:
//   main      main finalises the given milliseconds after the update began,
//             then frees the callback's data and returns at once. The fini
//             waits for the callback, which writes into its data once the
//             update has returned.
//   callback  the callback makes the last fini itself once the update has
//             returned, which hands the teardown to a thread of its own;
//             main returns the given milliseconds later, while the callback
//             holds the teardown for 300 ms more, so that exit is under way
//             while the teardown runs, every time.
//
//   exit_after_fini_program main|callback DELAY_MS
//
// Prints "updating" once the update has begun, "update returned" from the
// callback, then "fini returned". Exits 0, or 2 when a step did not come
// within its bound.

#include <zorvan/hw.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// How long the callback holds the teardown it handed over once main may
// return.
constexpr std::chrono::milliseconds kHoldAfterFini{300};

enum class Step { none, updating, finalised };

// What the callback is told, and writes once its call has returned.
struct CallbackData {
  bool finalises = false;
  int updates = 0;
};

std::mutex g_mutex;
std::condition_variable g_changed;
Step g_step = Step::none;

void reach(Step step) {
  {
    std::lock_guard lock(g_mutex);
    g_step = step;
  }
  g_changed.notify_all();
}

bool awaitStep(Step step, std::chrono::seconds limit) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, limit, [step] { return g_step >= step; });
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void onServerAdded(void* user, uint32_t handle) {
  auto* data = static_cast<CallbackData*>(user);
  bool first = false;
  {
    std::lock_guard lock(g_mutex);
    first = g_step == Step::none;
  }
  if (first) {
    reach(Step::updating);
    zorvan_hw_devicelist_update();
    ++data->updates;
    say("update returned");
    if (data->finalises) {
      zorvan_hw_object_close(handle);
      zorvan_hw_fini();
      reach(Step::finalised);
      std::this_thread::sleep_for(kHoldAfterFini);
      return;
    }
  }
  zorvan_hw_object_close(handle);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "main") != 0 && std::strcmp(argv[1], "callback") != 0)) {
    std::fprintf(stderr, "usage: exit_after_fini_program main|callback DELAY_MS\n");
    return 2;
  }
  const bool callbackFinalises = std::strcmp(argv[1], "callback") == 0;
  const std::chrono::milliseconds delay(std::atoi(argv[2]));
  // Freed by main once its fini has returned; kept when a callback makes
  // the last fini, which does not wait for the callbacks.
  static CallbackData kept{.finalises = true};
  CallbackData* data = callbackFinalises ? &kept : new CallbackData;
  zorvan_hw_init();
  zorvan_hw_network_servers_set_callback_added(&onServerAdded, data);
  if (zorvan_hw_network_set_auto_detect_enabled(1) != 1) {
    std::fprintf(stderr, "detection did not start\n");
    return 2;
  }
  if (!awaitStep(Step::updating, std::chrono::seconds(30))) {
    std::fprintf(stderr, "no server was detected\n");
    return 2;
  }
  say("updating");
  if (callbackFinalises) {
    if (!awaitStep(Step::finalised, std::chrono::seconds(60))) {
      std::fprintf(stderr, "the callback did not finalise\n");
      return 2;
    }
    say("fini returned");
    std::this_thread::sleep_for(delay);
    return 0;
  }
  std::this_thread::sleep_for(delay);
  zorvan_hw_fini();
  delete data;
  say("fini returned");
  return 0;
}
