// A caller's callback on a network thread may run as long as it likes,
// whatever it does there: the library's own calls that wait (a device-list
// update with detection on, a background connect and then an update, a
// demo measurement) or the caller's own work (a sleep). Two such callbacks
// at once, meeting first so that both network threads are held in every
// run, and of each kind the network threads run (a server's event as it
// connects, the server-added callback of a detected server): meanwhile an
// instrument of another server measures block after block. Each callback
// repeats its action until that instrument has measured a few blocks since
// both began: a network held by the callbacks would let it measure none for
// as long as they ran, however fast or slow the machine.

#include "hw/detection_world.h"
#include "hw/remote_scope_fixture.h"
#include "hw/scope_block_settings.h"
#include "hw/zviss_fixture.h"
#include "instrument_server.h"
#include "support/meeting.h"
#include "support/threads.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan::Test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kKxf = 24;
// An update waits for detected servers that connect, 11 s at the most.
constexpr auto kServedUpdate = std::chrono::milliseconds(5500);
// The caller's own work, and a demo block's length in time.
constexpr auto kCallerWork = std::chrono::seconds(3);
constexpr double kDemoBlockSeconds = 3.0;
// The blocks the bystander measures while both callbacks run: they repeat
// their actions until it has, for this long at the most. A network held by
// the callbacks lets it measure none in that time.
constexpr size_t kBystanderBlocks = 3;
constexpr auto kLongestCallback = std::chrono::seconds(20);

// What one callback has to do, with what it needs.
struct Task {
  uint32_t spare = 0;
  uint32_t demoScope = 0;
};

struct Action {
  const char* name;
  // What the callback does; false when its own outcome is wrong.
  std::function<bool(const Task&)> run;
};

// The servers connecting meanwhile connect: the update returns long before
// its bound.
bool updateTheList(const Task&) {
  const auto start = Clock::now();
  zorvan_hw_devicelist_update();
  return Clock::now() - start < kServedUpdate;
}

// The spare connects while the update waits: the update sees it connected.
// Once connected, a repeat only updates.
bool connectASpareThenUpdate(const Task& task) {
  if (zorvan_hw_server_get_status(task.spare) != 2 && zorvan_hw_server_connect(task.spare, 1) != 1)
    return false;
  return updateTheList(task) && zorvan_hw_server_get_status(task.spare) == 2;
}

bool sleep(const Task&) {
  std::this_thread::sleep_for(kCallerWork);
  return true;
}

bool measureADemoBlock(const Task& task) {
  if (!zorvan_hw_oscilloscope_start(task.demoScope))
    return false;
  return eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(task.demoScope); },
                    std::chrono::seconds(30));
}

const Action kActions[] = {
    {"UpdatesTheListWithDetectionOn", updateTheList},
    {"ConnectsASpareInTheBackgroundThenUpdates", connectASpareThenUpdate},
    {"SleepsOnItsOwn", sleep},
    {"MeasuresADemoBlock", measureADemoBlock},
};

enum class Kind { serverEvent, serverAdded };

// The first two callbacks to come meet, then each does the action again and
// again until the bystander has measured its blocks since they met, or the
// longest callback's time has passed.
class Callers {
public:
  Callers(const Action& action, std::vector<Task> tasks)
      : m_action(action), m_tasks(std::move(tasks)) {}

  void call() {
    size_t index = 0;
    {
      std::lock_guard lock(m_mutex);
      if (m_begun == m_tasks.size())
        return;
      index = m_begun++;
    }
    if (!m_meeting.arriveAndWait(std::chrono::seconds(20)))
      m_missedMeeting.store(true);
    m_meetingDone.store(true);
    const auto end = Clock::now() + kLongestCallback;
    bool ok = true;
    do
      ok = m_action.run(m_tasks[index]);
    while (ok && m_bystanderBlocks.load() < kBystanderBlocks && Clock::now() < end);
    const size_t blocks = m_bystanderBlocks.load();
    std::lock_guard lock(m_mutex);
    if (!ok)
      m_failures += std::string(" ") + zorvan_hw_get_last_status_str();
    else if (blocks < kBystanderBlocks)
      m_heldBystander += " " + std::to_string(blocks);
    ++m_returned;
  }

  // The test's loop counts the bystander's blocks as they end.
  void bystanderMeasured() { ++m_bystanderBlocks; }
  bool met() const { return m_meetingDone.load(); }
  bool allReturned() {
    std::lock_guard lock(m_mutex);
    return m_returned == m_tasks.size();
  }
  // The statuses of the callbacks whose own calls failed.
  std::string failures() {
    std::lock_guard lock(m_mutex);
    return m_failures;
  }
  bool missedMeeting() const { return m_missedMeeting.load(); }
  // The blocks the bystander had measured when a callback gave up waiting
  // for them, one number a callback that did.
  std::string heldBystander() {
    std::lock_guard lock(m_mutex);
    return m_heldBystander;
  }

private:
  const Action& m_action;
  const std::vector<Task> m_tasks;
  Meeting m_meeting{2};
  std::mutex m_mutex;
  size_t m_begun = 0;
  size_t m_returned = 0;
  std::string m_failures;
  std::string m_heldBystander;
  std::atomic<size_t> m_bystanderBlocks{0};
  std::atomic<bool> m_meetingDone{false};
  std::atomic<bool> m_missedMeeting{false};
};

class LongNetworkCallbacks
    : public testing::TestWithParam<std::tuple<Kind, const Action*>> {
protected:
  void SetUp() override {
    m_world.setUp({});
    if (IsSkipped() || HasFatalFailure())
      return;
    zorvan_hw_init();
    m_initialised = true;
  }

  void TearDown() override {
    if (m_initialised) {
      zorvan_hw_network_servers_set_callback_added(nullptr, nullptr);
      for (const uint32_t handle : m_handles)
        zorvan_hw_object_close(handle);
      zorvan_hw_fini();
    }
    m_simulated.clear();
    m_world.tearDown();
  }

  uint32_t remember(uint32_t handle) {
    m_handles.push_back(handle);
    return handle;
  }

  uint32_t addServer(const std::string& url) {
    uint32_t handle = 0;
    EXPECT_EQ(zorvan_hw_network_servers_add(url.c_str(), static_cast<uint32_t>(url.size()), &handle),
              1)
        << url;
    return remember(handle);
  }

  // A simulated server of the test's own, sharing nothing.
  uint16_t simulatedServer() {
    m_simulated.push_back(std::make_unique<Zorvan::Simulators::InstrumentServer>("127.0.0.1", 0));
    return m_simulated.back()->port();
  }
  static std::string url(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

  // Opens the listed oscilloscope, remote or local, of the serial number
  // (0: any), once listed; 0 when none opens.
  static uint32_t openListed(uint32_t serialNumber, bool remote) {
    uint32_t scope = 0;
    eventually([&] {
      for (uint32_t index = 0; index < zorvan_hw_devicelist_get_count() && scope == 0; ++index) {
        const uint32_t item = zorvan_hw_devicelist_get_item_by_index(index);
        if (((zorvan_hw_object_get_interfaces(item) & 16) != 0) == remote &&
            (serialNumber == 0 || zorvan_hw_devicelistitem_get_serial_number(item) == serialNumber))
          scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
        zorvan_hw_object_close(item);
      }
      return scope != 0;
    });
    return scope;
  }

  // The world's simulated server's oscilloscope, measuring 1,000-sample
  // blocks.
  uint32_t bystander() {
    const uint32_t server = addServer(m_world.serverUrl());
    EXPECT_EQ(zorvan_hw_server_connect(server, 0), 1);
    const uint32_t scope = openListed(0, true);
    if (scope != 0)
      configureBlockMeasurement(remember(scope), 1000);
    return scope;
  }

  uint32_t slowDemoScope() {
    // Demo serial numbers may be those of the remote instruments too.
    const uint32_t serialNumber = zorvan_hw_devicelist_create_demo_device(kKxf);
    const uint32_t scope = remember(openListed(serialNumber, false));
    configureBlockMeasurement(scope, 1000);
    const double rate = zorvan_hw_oscilloscope_set_sample_rate(scope, 1000.0);
    zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0.0);
    zorvan_hw_oscilloscope_set_record_length(scope, static_cast<uint64_t>(rate * kDemoBlockSeconds));
    return scope;
  }

  // A server's event callback's data.
  struct ServerCallers {
    uint32_t server;
    Callers* callers;
  };

  DetectionWorld m_world;
  bool m_initialised = false;
  std::unique_ptr<Callers> m_callers;
  std::list<ServerCallers> m_serverCallers;
  std::vector<std::unique_ptr<Zorvan::Simulators::InstrumentServer>> m_simulated;
  std::vector<uint32_t> m_handles;
};

TEST_P(LongNetworkCallbacks, AnotherServersInstrumentMeasuresMeanwhile) {
  const auto [kind, action] = GetParam();
  const uint32_t scope = bystander();
  ASSERT_NE(scope, 0u) << "the bystander's oscilloscope did not open";
  std::vector<Task> tasks(2);
  for (Task& task : tasks) {
    task.spare = addServer(url(simulatedServer()));
    task.demoScope = slowDemoScope();
  }
  // The fixture's: callbacks may still come until the teardown's fini.
  m_callers = std::make_unique<Callers>(*action, tasks);
  Callers& callers = *m_callers;
  // Servers that connect as the callbacks run, which the updates wait for.
  std::vector<uint16_t> ports;
  for (int index = 0; index < 4; ++index)
    ports.push_back(simulatedServer());
  ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  // A detected server's added callback runs on the thread of the
  // detection's reports, one at a time: the first server's event holds the
  // other network thread.
  const size_t eventServers = kind == Kind::serverEvent ? ports.size() : 1;
  for (size_t index = 0; index < eventServers; ++index) {
    const uint32_t server = addServer(url(ports[index]));
    zorvan_hw_object_set_event_callback(
        server,
        [](void* data, uint32_t event, uint32_t) {
          // State 2 comes from the server's messages, on a network thread.
          auto* self = static_cast<ServerCallers*>(data);
          if (event == 8 && zorvan_hw_server_get_status(self->server) == 2)
            self->callers->call();
        },
        &m_serverCallers.emplace_back(ServerCallers{server, &callers}));
    ASSERT_EQ(zorvan_hw_server_connect(server, 1), 1);
  }
  if (kind == Kind::serverAdded) {
    zorvan_hw_network_servers_set_callback_added(
        [](void* data, uint32_t handle) {
          zorvan_hw_object_close(handle);
          static_cast<Callers*>(data)->call();
        },
        &callers);
    m_world.answerFor({ports.begin() + 1, ports.end()});
  }
  if (!eventually([&] { return callers.met(); }, std::chrono::seconds(30)))
    endOnDeadlock("the callbacks did not begin within 30 s");

  std::vector<double> blocks;
  while (!callers.allReturned() || blocks.size() < 3) {
    SCOPED_TRACE("block " + std::to_string(blocks.size()));
    const std::optional<double> took =
        measureOneBlock(scope, std::chrono::seconds(30), "while the callbacks run");
    ASSERT_TRUE(took);
    blocks.push_back(*took);
    callers.bystanderMeasured();
    ASSERT_LT(blocks.size(), 10000u) << "the callbacks never returned";
  }
  EXPECT_FALSE(callers.missedMeeting());
  EXPECT_EQ(callers.heldBystander(), "")
      << "the bystander measured fewer than " << kBystanderBlocks << " blocks in "
      << kLongestCallback.count() << " s while the callbacks ran (the counts each saw as it "
      << "gave up): the callbacks held the network";
  EXPECT_EQ(callers.failures(), "") << "the callbacks' own calls did not do their work";
  // A thread a callback's call started is named after what it does, not
  // after the network thread it began on. A thread names itself as it
  // begins, and the library may be starting one on a network thread just
  // now: a detected server's connect begins as its added callback returns.
  EXPECT_TRUE(eventually([] {
    return threadsNamed("nw-iocontext-0") == 1 && threadsNamed("nw-iocontext-1") == 1;
  })) << threadsNamed("nw-iocontext-0") << " and " << threadsNamed("nw-iocontext-1")
      << " threads carry the network threads' names";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongNetworkCallbacks,
    testing::Combine(testing::Values(Kind::serverEvent, Kind::serverAdded),
                     testing::Values(&kActions[0], &kActions[1], &kActions[2], &kActions[3])),
    [](const testing::TestParamInfo<std::tuple<Kind, const Action*>>& info) {
      return std::string(std::get<0>(info.param) == Kind::serverEvent ? "ServerEvent"
                                                                       : "DetectedServerAdded") +
             std::get<1>(info.param)->name;
    });

}  // namespace
