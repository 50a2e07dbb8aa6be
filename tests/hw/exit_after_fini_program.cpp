// A caller that returns from main right after its last zorvan_hw_fini while
// a callback of its own is, or has just been, inside a device-list update
// (which waits while servers connect). Three ways:
//   main      the server-added callback of the first server detected
//             updates; main finalises the given milliseconds after the
//             update began, then frees the callback's data and returns at
//             once. The fini waits for the callback, which writes into its
//             data once the update has returned.
//   callback  that callback makes the last fini itself once the update has
//             returned, which hands the teardown to a thread of its own;
//             main returns the given milliseconds later, and the callback
//             holds the teardown until exit is under way and the check at
//             its end has looked (2 s at the most), so that exit is under
//             way while the teardown waits, every time.
//   other     two servers' event callbacks, as each connects: the first
//             starts a background connect of a server that never answers
//             and updates, which waits for that connect (11 s); the given
//             milliseconds after the update began the second makes the
//             last fini, which returns at once, and main returns while the
//             update runs.
//   thread    the server-added callback's update returns, and the callback
//             then holds on; a thread of main's makes the last fini, which
//             waits for the callback, and main returns the given
//             milliseconds later. The callback holds on until exit is under
//             way and the check at its end has looked (2 s at the most), so
//             that exit is under way while that fini still waits, every
//             time.
//   stuck     a first init and fini, then as thread, but the callback
//             holds on for good: exit waits once for the fini that cannot
//             end, within its one bound however many finis came before,
//             and finds the library's threads left.
//
//   exit_after_fini_program main|callback|thread|stuck DELAY_MS
//   exit_after_fini_program other DELAY_MS SERVER_URL SERVER_URL SILENT_URL
//
// The callback prints "updating" as its update begins and "update returned"
// once it has returned, whoever made it "fini returned" once the fini has
// returned, in the order they come; last, from the end of the process's
// exit, "nothing of the library runs at exit", or the names of the
// library's threads still there, and then "exit ended N ms after the fini
// returned" (in stuck mode, after the library was withdrawn, said as
// "library withdrawn"). Exits 0, 2 when a step did not come within its bound, 3 when
// threads of the library were left at exit (at once, before the statics
// they may use go).

#include <zorvan/hw.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

// How long the callback that made the last fini holds its teardown once
// exit is under way, unless the check at exit's end looks first.
constexpr std::chrono::seconds kHoldWhileExiting{2};

enum class Step { none, updating, holding, finalised, exiting, checked, never };

// What the callback is told, and writes once its call has returned.
struct CallbackData {
  enum class After { returns, finalises, holdsOn, holdsForGood };
  After after = After::returns;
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

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::atomic<std::chrono::steady_clock::rep> g_finiReturned{0};

// Says that the fini has returned, and then notes when.
void finiReturned() {
  say("fini returned");
  g_finiReturned = std::chrono::steady_clock::now().time_since_epoch().count();
}

// Until the check at exit's end has looked, 2 s at the most once exit is
// under way: what holds the library back holds it while exit runs.
void holdUntilExitChecked() {
  if (!awaitStep(Step::exiting, std::chrono::seconds(60)))
    return;
  std::unique_lock lock(g_mutex);
  g_changed.wait_for(lock, kHoldWhileExiting, [] { return g_step >= Step::checked; });
}

// Says the line once the step has come; false when it did not within the
// limit.
bool sayOnceReached(Step step, std::chrono::seconds limit, const char* line) {
  if (!awaitStep(step, limit))
    return false;
  say(line);
  return true;
}

// Says why the program gives up; its exit status.
int giveUp(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  return 2;
}

// The library names every thread it starts after what it does.
bool isTheLibrarys(std::string_view name) {
  for (const std::string_view prefix : {"zorvan-", "nw-", "usb-"})
    if (name.substr(0, prefix.size()) == prefix)
      return true;
  return false;
}

void sayExitTime() {
  const std::chrono::steady_clock::time_point finiReturnedAt{
      std::chrono::steady_clock::duration(g_finiReturned.load())};
  say("exit ended " +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - finiReturnedAt)
                         .count()) +
      " ms after the fini returned");
}

// Registered before the library's first init, so that it runs after
// everything the library registered for exit: once the last fini has
// returned, the library's threads are all gone by then.
void checkAtExit() {
  if (zorvan_hw_is_initialized())
    return;
  // A fini made on a thread of its own may still be on its way out of the
  // library, its teardown done: its line comes first.
  for (int waited = 0; g_finiReturned.load() == 0 && waited < 10000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string left;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* task = readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
      std::string name;
      if (task->d_name[0] != '.' && std::getline(comm, name) && isTheLibrarys(name))
        left += " " + name;
    }
    closedir(tasks);
  }
  reach(Step::checked);
  if (left.empty()) {
    say("nothing of the library runs at exit");
    sayExitTime();
    return;
  }
  say("threads of the library left at exit:" + left);
  sayExitTime();
  // Not into the statics' destruction that these threads may use.
  std::_Exit(3);
}

// Runs first at exit, registered after the last fini.
void exitBegins() { reach(Step::exiting); }

void onServerAdded(void* user, uint32_t handle) {
  auto* data = static_cast<CallbackData*>(user);
  bool first = false;
  {
    std::lock_guard lock(g_mutex);
    first = g_step == Step::none;
  }
  if (first) {
    reach(Step::updating);
    say("updating");
    zorvan_hw_devicelist_update();
    ++data->updates;
    say("update returned");
    if (data->after == CallbackData::After::finalises) {
      zorvan_hw_object_close(handle);
      zorvan_hw_fini();
      reach(Step::finalised);
      holdUntilExitChecked();
      return;
    }
    if (data->after == CallbackData::After::holdsOn) {
      reach(Step::holding);
      holdUntilExitChecked();
    }
    if (data->after == CallbackData::After::holdsForGood) {
      reach(Step::holding);
      awaitStep(Step::never, std::chrono::seconds(600));
    }
  }
  zorvan_hw_object_close(handle);
}

// The other way: one server's event callback updates, the other's
// finalises, each once its own server has connected.
struct Servers {
  uint32_t silent = 0;
  std::chrono::milliseconds delay{0};
  // Guarded by g_mutex.
  uint32_t updating = 0;
  bool finalising = false;
};

struct EventCaller {
  Servers* servers;
  uint32_t server;
};

enum class Role { none, updates, finalises };

// The first server to connect updates, the next one finalises.
Role claimRole(Servers& servers, uint32_t server) {
  std::lock_guard lock(g_mutex);
  if (g_step == Step::none) {
    g_step = Step::updating;
    servers.updating = server;
    return Role::updates;
  }
  if (g_step != Step::updating || servers.finalising || servers.updating == server)
    return Role::none;
  servers.finalising = true;
  return Role::finalises;
}

void onServerEvent(void* user, uint32_t event, uint32_t) {
  const auto* caller = static_cast<EventCaller*>(user);
  Servers& servers = *caller->servers;
  if (event != 8 || zorvan_hw_server_get_status(caller->server) != 2)
    return;
  switch (claimRole(servers, caller->server)) {
    case Role::updates:
      g_changed.notify_all();
      say("updating");
      if (zorvan_hw_server_connect(servers.silent, 1) != 1)
        say("the silent server's connect did not start");
      zorvan_hw_devicelist_update();
      say("update returned");
      return;
    case Role::finalises:
      std::this_thread::sleep_for(servers.delay);
      zorvan_hw_fini();
      g_finiReturned = std::chrono::steady_clock::now().time_since_epoch().count();
      reach(Step::finalised);
      return;
    case Role::none:
      return;
  }
}

uint32_t addServer(const char* url) {
  uint32_t handle = 0;
  if (zorvan_hw_network_servers_add(url, static_cast<uint32_t>(std::strlen(url)), &handle) != 1)
    std::fprintf(stderr, "%s was not added\n", url);
  return handle;
}

int runOther(const std::chrono::milliseconds delay, char** urls) {
  // Kept: the last fini is made inside a callback, which does not wait for
  // the callbacks.
  static Servers servers;
  static EventCaller callers[2];
  servers.delay = delay;
  servers.silent = addServer(urls[2]);
  for (int index = 0; index < 2; ++index) {
    callers[index] = {&servers, addServer(urls[index])};
    zorvan_hw_object_set_event_callback(callers[index].server, &onServerEvent, &callers[index]);
  }
  if (zorvan_hw_network_set_auto_detect_enabled(1) != 1)
    return giveUp("detection did not start");
  for (const EventCaller& caller : callers)
    if (zorvan_hw_server_connect(caller.server, 1) != 1)
      return giveUp("a server's connect did not start");
  if (!awaitStep(Step::updating, std::chrono::seconds(30)))
    return giveUp("no server connected");
  if (!sayOnceReached(Step::finalised, std::chrono::seconds(30), "fini returned"))
    return giveUp("the other server's callback did not finalise");
  return 0;
}

}  // namespace

// The thread way: another thread makes the last fini while the callback
// holds on, and main returns while that fini waits for it.
int runThread(std::chrono::milliseconds delay, bool stuck) {
  if (!awaitStep(Step::holding, std::chrono::seconds(60)))
    return giveUp("the callback's update did not return");
  std::thread([] {
    zorvan_hw_fini();
    finiReturned();
  }).detach();
  // Once the library is finalised, its wait at exit is registered: this is
  // the first to run at exit.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (zorvan_hw_is_initialized()) {
    if (std::chrono::steady_clock::now() > limit)
      return giveUp("the other thread's fini did not withdraw the library");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (stuck) {
    g_finiReturned = std::chrono::steady_clock::now().time_since_epoch().count();
    say("library withdrawn");
  }
  std::atexit(&exitBegins);
  std::this_thread::sleep_for(delay);
  return 0;
}

int main(int argc, char** argv) {
  const bool other = argc == 6 && std::strcmp(argv[1], "other") == 0;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (!other && (argc != 3 || (mode != "main" && mode != "callback" && mode != "thread" &&
                               mode != "stuck"))) {
    return giveUp("usage: exit_after_fini_program main|callback|thread|stuck DELAY_MS\n"
                  "       exit_after_fini_program other DELAY_MS SERVER_URL SERVER_URL SILENT_URL");
  }
  const std::chrono::milliseconds delay(std::atoi(argv[2]));
  std::atexit(&checkAtExit);
  if (mode == "stuck") {
    // A fini before: one more wait registered for exit.
    zorvan_hw_init();
    zorvan_hw_fini();
  }
  zorvan_hw_init();
  if (other)
    return runOther(delay, argv + 3);
  // Freed by main once its fini has returned; kept when the callback goes
  // on after main has returned.
  static CallbackData kept;
  CallbackData* data = mode == "main" ? new CallbackData : &kept;
  if (mode == "callback")
    kept.after = CallbackData::After::finalises;
  if (mode == "thread")
    kept.after = CallbackData::After::holdsOn;
  if (mode == "stuck")
    kept.after = CallbackData::After::holdsForGood;
  zorvan_hw_network_servers_set_callback_added(&onServerAdded, data);
  if (zorvan_hw_network_set_auto_detect_enabled(1) != 1)
    return giveUp("detection did not start");
  if (!awaitStep(Step::updating, std::chrono::seconds(30)))
    return giveUp("no server was detected");
  if (mode == "thread" || mode == "stuck")
    return runThread(delay, mode == "stuck");
  if (mode == "callback") {
    if (!awaitStep(Step::finalised, std::chrono::seconds(60)))
      return giveUp("the callback did not finalise");
    finiReturned();
    // After the library's own: the first to run at exit.
    std::atexit(&exitBegins);
    std::this_thread::sleep_for(delay);
    return 0;
  }
  std::this_thread::sleep_for(delay);
  zorvan_hw_fini();
  delete data;
  finiReturned();
  return 0;
}
