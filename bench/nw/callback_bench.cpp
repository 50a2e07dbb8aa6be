// What handing the caller's callbacks their thread costs: a connection's
// events and requests delivered to a callback set through the C interface
// (each call of the caller's code marked for the loop's monitor) beside the
// same messages delivered to the library's own handler on the same
// connection, unmarked. Events one way in batches of 1,000, and a round trip
// whose request the far side answers from its callback; 64-byte messages,
// plain TCP over loopback, a client and a server of the library's C
// interface. Last, how often the process's threads wake while the connected
// pair sits idle (keep-alive aside), as wake-ups per second. Beside each
// rate, the CPU time of the whole process per message, every thread of the
// library counted. Every ratio is of rates: above 1, the C interface is
// faster than the handler. Then events one at a time at a steady 10, 100 and
// 1,000 a second: what the loop's monitor costs while callbacks are short,
// as the monitor thread's context switches per event and a second (each one
// is a wake-up) and the process's CPU time per event. Last, when a callback
// that runs long has its stand-in, counted from the callback's beginning,
// and when the stand-in has left, counted from the callback's return: the
// median, the 90th percentile and the longest of 200 callbacks, on the
// machine as it is and beside a busy loop on every other CPU, then on every
// CPU.
#include "comparison_reporter.h"

#include "busy_load.h"
#include "messaging/connection_handle.h"
#include "messaging/frame.h"
#include "messaging/io_context.h"
#include "messaging/loop_monitor.h"
#include "messaging/message_handle.h"
#include "setup/server_handle.h"

#include <zorvan/nw.h>

#include <boost/asio/post.hpp>

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <future>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan::Nw;

namespace {

constexpr uint32_t kCommand = 300;
constexpr uint32_t kSize = 64;
constexpr int64_t kBatch = 1000;

// Counts what the far side received.
class Arrivals {
public:
  void add() {
    std::lock_guard lock(m_mutex);
    if (++m_count >= m_wanted)
      m_changed.notify_all();
  }
  bool waitFor(int64_t n) {
    std::unique_lock lock(m_mutex);
    m_wanted = n;
    const bool came =
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_count >= n; });
    m_count -= n;
    m_wanted = 1;
    return came;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int64_t m_count = 0;
  int64_t m_wanted = 1;
};

// The far side's answer to a message: a response to a request, a count for
// an event.
void answer(zorvan_nw_connection* connection, Arrivals& arrivals, zorvan_nw_message* message) {
  uint32_t type = 0;
  zorvan_nw_message_get_type(message, &type);
  if (type == ZORVAN_NW_MESSAGE_TYPE_REQUEST) {
    uint32_t requestId = 0;
    zorvan_nw_message_request_id(message, &requestId);
    zorvan_nw_message* response = nullptr;
    zorvan_nw_message_new_response(requestId, kCommand, 0, nullptr, &response);
    zorvan_nw_connection_send_message(connection, response);
    zorvan_nw_message_delete(response);
  } else {
    arrivals.add();
  }
}

// A client connection and the server's end of it, over loopback, both the
// library's through its C interface; the far end answers through the C
// interface's callback or the connection's own handler.
class Pair {
public:
  Pair() {
    zorvan_nw_init();
    zorvan_nw_server_new("bench", "127.0.0.1", 0, &m_server);
    zorvan_nw_server_set_new_connection_callback(
        m_server,
        [](void* user, zorvan_nw_connection* connection) {
          auto* self = static_cast<Pair*>(user);
          std::lock_guard lock(self->m_mutex);
          self->m_far = connection;
          self->m_changed.notify_all();
        },
        this);
    zorvan_nw_server_start(m_server);
    const std::string host = "127.0.0.1:" + std::to_string(m_server->server->port());
    zorvan_nw_client_connect(
        host.c_str(), 0,
        [](void* user, zorvan_nw_status status) {
          auto* self = static_cast<Pair*>(user);
          std::lock_guard lock(self->m_mutex);
          self->m_connected = status == ZORVAN_NW_STATUS_SUCCESS ? 1 : -1;
          self->m_changed.notify_all();
        },
        nullptr, this, &m_near, &m_client);
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(30),
                       [this] { return m_far != nullptr && m_connected != 0; });
  }
  ~Pair() {
    if (m_far != nullptr) {
      zorvan_nw_connection_set_event_callback(m_far, nullptr, nullptr);
      m_far->connection->setEventCallback(nullptr);
      zorvan_nw_connection_delete(m_far);
    }
    if (m_near != nullptr)
      zorvan_nw_connection_delete(m_near);
    if (m_client != nullptr)
      zorvan_nw_client_release(m_client);
    zorvan_nw_server_delete(m_server);
    zorvan_nw_fini();
  }

  bool ready() const { return m_far != nullptr && m_connected == 1; }

  void answerThroughTheCInterface() {
    zorvan_nw_connection_set_event_callback(
        m_far,
        [](int32_t kind, zorvan_nw_message* message, void* user) {
          auto* self = static_cast<Pair*>(user);
          if (kind == ZORVAN_NW_CONNECTION_EVENT_MESSAGE) {
            answer(self->m_far, self->arrivals, message);
            zorvan_nw_message_delete(message);
          }
        },
        this);
  }

  void answerThroughTheHandler() {
    m_far->connection->setEventCallback([this](int32_t kind, zorvan_nw_message* message) {
      if (kind == ZORVAN_NW_CONNECTION_EVENT_MESSAGE) {
        answer(m_far, arrivals, message);
        zorvan_nw_message_delete(message);
      }
    });
  }

  zorvan_nw_connection* near() { return m_near; }

  Arrivals arrivals;

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  zorvan_nw_server* m_server = nullptr;
  zorvan_nw_client* m_client = nullptr;
  zorvan_nw_connection* m_near = nullptr;
  zorvan_nw_connection* m_far = nullptr;
  int m_connected = 0;
};

// CPU seconds of every thread of the process so far.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void countProcessCpu(benchmark::State& state, double cpuBefore, int64_t messages) {
  if (messages > 0)
    state.counters["process_cpu_us_per_message"] =
        (processCpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(messages);
}

// The pair connected and its far end answering as asked; false, and the
// benchmark skipped, when it did not connect.
bool answeringPair(benchmark::State& state, Pair& pair, void (Pair::*answering)()) {
  if (!pair.ready()) {
    state.SkipWithError("no connection");
    return false;
  }
  (pair.*answering)();
  return true;
}

void events(benchmark::State& state, void (Pair::*answering)()) {
  Pair pair;
  if (!answeringPair(state, pair, answering))
    return;
  zorvan_nw_message* event = nullptr;
  const std::vector<uint8_t> bytes(kSize, 0x5a);
  zorvan_nw_message_new_event(kCommand, kSize, bytes.data(), &event);
  zorvan_nw_message_set_compression_enable(event, false);
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    for (int64_t i = 0; i < kBatch; ++i)
      zorvan_nw_connection_send_message(pair.near(), event);
    if (!pair.arrivals.waitFor(kBatch)) {
      state.SkipWithError("events lost");
      break;
    }
  }
  countProcessCpu(state, cpuBefore, state.iterations() * kBatch);
  zorvan_nw_message_delete(event);
  state.SetBytesProcessed(state.iterations() * kBatch * kSize);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void roundTrip(benchmark::State& state, void (Pair::*answering)()) {
  Pair pair;
  if (!answeringPair(state, pair, answering))
    return;
  const std::vector<uint8_t> bytes(kSize, 0x5a);
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    zorvan_nw_message* request = nullptr;
    zorvan_nw_message* response = nullptr;
    zorvan_nw_message_new_request(kCommand, kSize, bytes.data(), &request);
    zorvan_nw_message_set_compression_enable(request, false);
    const zorvan_nw_status status =
        zorvan_nw_connection_send_message_and_wait_for_response(pair.near(), request, &response, 10);
    zorvan_nw_message_delete(request);
    zorvan_nw_message_delete(response);
    if (status != ZORVAN_NW_STATUS_SUCCESS) {
      state.SkipWithError("no response");
      break;
    }
  }
  countProcessCpu(state, cpuBefore, state.iterations() * 2);
  state.SetBytesProcessed(state.iterations() * 2 * kSize);
}

void eventsToTheCInterface(benchmark::State& state) { events(state, &Pair::answerThroughTheCInterface); }
void eventsToTheHandler(benchmark::State& state) { events(state, &Pair::answerThroughTheHandler); }
void roundTripThroughTheCInterface(benchmark::State& state) {
  roundTrip(state, &Pair::answerThroughTheCInterface);
}
void roundTripThroughTheHandler(benchmark::State& state) {
  roundTrip(state, &Pair::answerThroughTheHandler);
}

// The context switches a thread's status file counts: each is the thread
// going to sleep or being put off the processor.
uint64_t switchesInStatus(const std::string& path) {
  uint64_t total = 0;
  std::ifstream status(path);
  for (std::string line; std::getline(status, line);) {
    unsigned long long count = 0;
    if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %llu", &count) == 1 ||
        std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %llu", &count) == 1)
      total += count;
  }
  return total;
}

// Context switches so far of every thread of the process, or of those
// named so.
uint64_t contextSwitches(const std::string& onlyNamed = {}) {
  uint64_t total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr)
    return 0;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.')
      continue;
    const std::string path = std::string("/proc/self/task/") + task->d_name;
    std::string name;
    std::getline(std::ifstream(path + "/comm"), name);
    if (onlyNamed.empty() || name == onlyNamed)
      total += switchesInStatus(path + "/status");
  }
  closedir(tasks);
  return total;
}

// Events one at a time at state.range(0) a second through the C interface,
// each delivered before the next is due, for a few seconds.
void pacedEvents(benchmark::State& state) {
  Pair pair;
  if (!answeringPair(state, pair, &Pair::answerThroughTheCInterface))
    return;
  const int64_t perSecond = state.range(0);
  const int64_t count = perSecond * (perSecond < 100 ? 5 : perSecond < 1000 ? 3 : 2);
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / perSecond);
  zorvan_nw_message* event = nullptr;
  zorvan_nw_message_new_event(kCommand, kSize, std::vector<uint8_t>(kSize, 0x5a).data(), &event);
  zorvan_nw_message_set_compression_enable(event, false);
  // After the set-up's own callbacks, long past any hysteresis.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  uint64_t switches = 0;
  double cpu = 0;
  double seconds = 0;
  int64_t events = 0;
  for (auto _ : state) {
    const uint64_t switchesBefore = contextSwitches("nw-monitor");
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < count; ++i) {
      std::this_thread::sleep_until(start + interval * i);
      zorvan_nw_connection_send_message(pair.near(), event);
      if (!pair.arrivals.waitFor(1)) {
        state.SkipWithError("events lost");
        break;
      }
    }
    std::this_thread::sleep_until(start + interval * count);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += processCpuSeconds() - cpuBefore;
    switches += contextSwitches("nw-monitor") - switchesBefore;
    events += count;
  }
  zorvan_nw_message_delete(event);
  if (events == 0 || seconds <= 0)
    return;
  state.counters["monitor_switches_per_event"] =
      static_cast<double>(switches) / static_cast<double>(events);
  state.counters["monitor_switches_per_s"] = static_cast<double>(switches) / seconds;
  state.counters["process_cpu_us_per_event"] = cpu * 1e6 / static_cast<double>(events);
}

// The median, 90th percentile and longest of the times, in milliseconds,
// as counters named after what they time.
void countTimes(benchmark::State& state, const std::string& what, std::vector<double> times) {
  if (times.empty())
    return;
  std::sort(times.begin(), times.end());
  state.counters[what + "_ms_median"] = times[times.size() / 2];
  state.counters[what + "_ms_p90"] = times[times.size() * 9 / 10];
  state.counters[what + "_ms_max"] = times.back();
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Callbacks on the loop, one at a time, each waiting until a stand-in has
// been called for it; then how long its stand-in takes to leave. Beside a
// busy loop on every state.range(0)th CPU, none with 0.
void standInTimes(benchmark::State& state) {
  constexpr int kRounds = 200;
  zorvan_nw_init();
  Zorvan::Nw::IoContext& loop = *Zorvan::Nw::libraryIoContext();
  std::optional<Zorvan::Bench::BusyLoad> load;
  if (state.range(0) != 0)
    load.emplace(static_cast<unsigned>(state.range(0)));
  std::vector<double> came;
  std::vector<double> left;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      std::promise<std::chrono::steady_clock::time_point> returned;
      boost::asio::post(loop.context(), [&] {
        const size_t before = loop.standInsStarted();
        const auto start = std::chrono::steady_clock::now();
        Zorvan::Nw::callCaller([&] {
          while (loop.standInsStarted() == before && millisecondsSince(start) < 10'000)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
        came.push_back(millisecondsSince(start));
        returned.set_value(std::chrono::steady_clock::now());
      });
      const auto end = returned.get_future().get();
      while (loop.standInCount() != 0 && millisecondsSince(end) < 10'000)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      left.push_back(millisecondsSince(end));
    }
  }
  load.reset();
  zorvan_nw_fini();
  countTimes(state, "stand_in_came", came);
  countTimes(state, "stand_in_left", left);
}

// The pair after traffic through the C interface, left idle: the library's
// threads, the monitor among them, should sleep.
void idleWakeUps(benchmark::State& state) {
  Pair pair;
  if (!pair.ready()) {
    state.SkipWithError("no connection");
    return;
  }
  pair.answerThroughTheCInterface();
  zorvan_nw_message* event = nullptr;
  zorvan_nw_message_new_event(kCommand, 0, nullptr, &event);
  for (int64_t i = 0; i < kBatch; ++i)
    zorvan_nw_connection_send_message(pair.near(), event);
  pair.arrivals.waitFor(kBatch);
  zorvan_nw_message_delete(event);
  // Long past any hysteresis of the library's threads.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  uint64_t wakeUps = 0;
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t before = contextSwitches();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The sleeping thread's own wake-up and the reads of /proc count too.
    wakeUps += contextSwitches() - before;
  }
  state.counters["wake_ups_per_s"] = seconds > 0 ? static_cast<double>(wakeUps) / seconds : 0.0;
}

}  // namespace

BENCHMARK(eventsToTheCInterface)->UseRealTime();
BENCHMARK(eventsToTheHandler)->UseRealTime();
BENCHMARK(roundTripThroughTheCInterface)->UseRealTime();
BENCHMARK(roundTripThroughTheHandler)->UseRealTime();
BENCHMARK(idleWakeUps)->Iterations(3)->UseRealTime();
BENCHMARK(pacedEvents)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->UseRealTime();
BENCHMARK(standInTimes)->Arg(0)->Arg(2)->Arg(1)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  return Zorvan::Bench::runWithRatios(
      argc, argv,
      {{"eventsToTheCInterface/real_time", "eventsToTheHandler/real_time"},
       {"roundTripThroughTheCInterface/real_time", "roundTripThroughTheHandler/real_time"}});
}
