#include "core/event_loop.h"
#include "detection_world.h"
#include "hw/fake_device_list_item.h"
#include "library/library_context.h"
#include "list/device_list.h"
#include "network/zvip_manager.h"
#include "network/zviss_server.h"
#include "nwpeer/silent_listener.h"
#include "support/gate.h"
#include "support/threads.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Every call of the caller's callbacks, and those that began once the last
// fini had returned: none may.
class CallbackLog {
public:
  void finiReturned() { m_finiReturned.store(true); }

  // Asked first thing in a callback, before its note is written: whether it
  // began once the last fini had returned. Writing the note takes a while,
  // and a callback that began before may get there after.
  bool beginsLate() const { return m_finiReturned.load(); }

  void noteLate(const std::string& what) {
    std::lock_guard lock(m_mutex);
    m_late << "\n  " << what;
  }

  std::string late() {
    std::lock_guard lock(m_mutex);
    return m_late.str();
  }

private:
  std::atomic<bool> m_finiReturned{false};
  std::mutex m_mutex;
  std::ostringstream m_late;
};

CallbackLog* g_callbackLog = nullptr;

void noteEvent(void*, uint32_t event, uint32_t value) {
  if (g_callbackLog->beginsLate())
    g_callbackLog->noteLate("event " + std::to_string(event) + " (value " +
                            std::to_string(value) + ")");
}

void noteDeviceListChange(void* kind, uint32_t types, uint32_t serialNumber) {
  if (g_callbackLog->beginsLate())
    g_callbackLog->noteLate(std::string(static_cast<const char*>(kind)) + " callback (types " +
                            std::to_string(types) + ", serial number " +
                            std::to_string(serialNumber) + ")");
}

void noteDeviceListChanges() {
  static char added[] = "device-added";
  static char removed[] = "device-removed";
  static char canOpen[] = "can-open-changed";
  zorvan_hw_devicelist_set_callback_device_added(&noteDeviceListChange, added);
  zorvan_hw_devicelist_set_callback_device_removed(&noteDeviceListChange, removed);
  zorvan_hw_devicelist_set_callback_device_can_open_changed(&noteDeviceListChange, canOpen);
}

// Whether the loop ran everything posted to it before this, within a bound
// that only a stuck loop passes. The gate outlives a wait that gives up.
bool loopDrained(EventLoop& loop) {
  const auto drained = std::make_shared<Gate>();
  loop.post([drained] { drained->open(); });
  return drained->waitFor(std::chrono::seconds(30));
}

// Where the caller's add waits inside its server-added callback.
struct AddHold {
  Gate arrived;
  Gate released;
};

// The caller's callbacks once the last fini has returned while a call of
// the caller still holds the library's state, and the library runs on. In
// a network namespace of the test's own, with one working simulated server,
// servers that drop connects and servers that never answer.
class CallbacksAfterFini : public testing::Test {
protected:
  void SetUp() override {
    g_callbackLog = &m_log;
    m_world.setUp(worldCounts());
  }
  virtual DetectionWorld::Counts worldCounts() const { return {.dropping = 8, .silent = 4}; }
  void TearDown() override {
    m_world.tearDown();
    g_callbackLog = nullptr;
  }

  // The next context finds and connects the working server as before.
  void expectTheNextInitWorks() {
    zorvan_hw_init();
    uint32_t server = 0;
    const std::string url = m_world.serverUrl();
    ASSERT_EQ(
        zorvan_hw_network_servers_add(url.c_str(), static_cast<uint32_t>(url.size()), &server), 1);
    EXPECT_EQ(zorvan_hw_server_connect(server, 0), 1) << "the next context did not connect";
    EXPECT_EQ(zorvan_hw_server_get_status(server), 2u);
    zorvan_hw_object_close(server);
    zorvan_hw_fini();
  }

  CallbackLog m_log;
  DetectionWorld m_world;
};

// Every server added gets the event callback; the one the caller adds on
// the holding thread waits at the gate there, inside the add, which keeps
// the library's state while it waits.
std::atomic<size_t> g_serversNoted{0};
AddHold* g_addHold = nullptr;
thread_local bool t_holdsTheAdd = false;
void noteServerAdded(void*, uint32_t handle) {
  if (g_callbackLog->beginsLate())
    g_callbackLog->noteLate("server-added callback (handle " + std::to_string(handle) + ")");
  g_serversNoted.fetch_add(1);
  zorvan_hw_object_set_event_callback(handle, &noteEvent, nullptr);
  if (t_holdsTheAdd) {
    g_addHold->arrived.open();
    g_addHold->released.waitFor(std::chrono::seconds(60));
  }
}

// Finalises inside the server's event callback as the server is connected.
Gate* g_finalisedInCallback = nullptr;
void noteEventAndFinalise(void* server, uint32_t event, uint32_t value) {
  noteEvent(nullptr, event, value);
  static std::atomic<bool> finalised{false};
  if (event == 8 && zorvan_hw_server_get_status(*static_cast<const uint32_t*>(server)) == 2 &&
      !finalised.exchange(true)) {
    zorvan_hw_fini();
    g_callbackLog->finiReturned();
    g_finalisedInCallback->open();
  }
}

TEST_F(CallbacksAfterFini, NoneBeginsWhileACallOfTheCallerHoldsTheLibrary) {
  constexpr size_t kDetected = 1 + 8 + 4;
  g_serversNoted.store(0);
  zorvan_hw_init();
  noteDeviceListChanges();
  zorvan_hw_network_servers_set_callback_added(&noteServerAdded, nullptr);
  ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  const auto listed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_serversNoted.load() < kDetected && std::chrono::steady_clock::now() < listed)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(g_serversNoted.load(), kDetected) << "detection did not list every server";

  SilentListener unlisted;
  const std::string url = "127.0.0.1:" + std::to_string(unlisted.port());
  AddHold hold;
  g_addHold = &hold;
  auto holding = std::async(std::launch::async, [&url] {
    t_holdsTheAdd = true;
    uint32_t handle = 0;
    zorvan_hw_network_servers_add(url.c_str(), static_cast<uint32_t>(url.size()), &handle);
  });
  ASSERT_TRUE(hold.arrived.waitFor(std::chrono::seconds(30)))
      << "the caller's add never called back";

  zorvan_hw_fini();
  m_log.finiReturned();
  // Detection would go on: a new server answers from the next probe on,
  // and the library hears a full probe after that one before the call
  // that holds it returns (where a report blocks the detection meanwhile,
  // the wait ends at its bound and the report goes on once the call
  // returns).
  m_world.addDroppingServer();
  const size_t probes = m_world.probesAnswered();
  const auto heard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (m_world.probesAnswered() < probes + 2 && std::chrono::steady_clock::now() < heard)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  hold.released.open();
  // The add's return lets the state go: its teardown runs on that thread.
  getWithin(holding, std::chrono::seconds(60), "the held add");
  EXPECT_EQ(m_log.late(), "") << "callbacks that began after the last fini had returned:";
  expectTheNextInitWorks();
}

TEST_F(CallbacksAfterFini, NoneBeginsAfterALastFiniInsideAServersEventCallback) {
  zorvan_hw_init();
  noteDeviceListChanges();
  uint32_t server = 0;
  const std::string url = m_world.serverUrl();
  ASSERT_EQ(
      zorvan_hw_network_servers_add(url.c_str(), static_cast<uint32_t>(url.size()), &server), 1);
  Gate finalised;
  g_finalisedInCallback = &finalised;
  zorvan_hw_object_set_event_callback(server, &noteEventAndFinalise, &server);
  EXPECT_EQ(zorvan_hw_server_connect(server, 0), 1);
  ASSERT_TRUE(finalised.waitFor(std::chrono::seconds(30)))
      << "the server's callback never heard it was connected";
  // The next init waits for the teardown the connect's end handed over, if
  // the connect did not run it itself.
  expectTheNextInitWorks();
  EXPECT_EQ(m_log.late(), "") << "callbacks that began after the last fini had returned:";
}

// Detection goes on hearing servers until the teardown stops it; once the
// last fini has returned it lists none of them, whatever holds the
// library's state. The working server alone, and one more after the fini.
class DetectionAfterFini : public CallbacksAfterFini {
protected:
  DetectionWorld::Counts worldCounts() const override { return {}; }
};

TEST_F(DetectionAfterFini, ListsNoServerWhileACallOfTheCallerHoldsTheLibrary) {
  zorvan_hw_init();
  zorvan_hw_network_servers_set_callback_added(&noteServerAdded, nullptr);
  // Held as an export holds it until it returns.
  std::shared_ptr<LibraryContext> held = get_library_context();
  ASSERT_TRUE(held);
  const ZVIPServers& servers = held->getZVIPManager().getServers();
  ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  const auto listed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (servers.getCount() == 0 && std::chrono::steady_clock::now() < listed)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(servers.getCount(), 1u) << "detection did not list the working server";

  zorvan_hw_fini();
  m_log.finiReturned();
  // A new server answers from the next probe on. The library reports each
  // reply as it comes in and sends its next probe a whole period later:
  // once a probe after that one is answered, the new server's reply has
  // been reported.
  m_world.addDroppingServer();
  const size_t probes = m_world.probesAnswered();
  const auto heard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (m_world.probesAnswered() < probes + 2 && std::chrono::steady_clock::now() < heard)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GE(m_world.probesAnswered(), probes + 2) << "detection stopped probing";
  EXPECT_EQ(servers.getCount(), 1u) << "detection listed a server after the last fini";
  EXPECT_EQ(m_log.late(), "") << "callbacks that began after the last fini had returned:";
  // The teardown runs here.
  held.reset();
}

// What may change in the library's state that a call of the caller still
// holds after the last fini, each reported to one kind of callback. The
// item was listed, and announced, before the fini.
struct HeldStateChange {
  const char* name;
  // False when the change could not be made.
  bool (*change)(LibraryContext& context, const std::shared_ptr<FakeDeviceListItem>& item);
};

void PrintTo(const HeldStateChange& change, std::ostream* out) { *out << change.name; }

bool addAnItem(LibraryContext& context, const std::shared_ptr<FakeDeviceListItem>&) {
  context.getDeviceList().add(makeFakeItem(72));
  return true;
}

bool removeTheItem(LibraryContext& context, const std::shared_ptr<FakeDeviceListItem>& item) {
  const uint32_t count = context.getDeviceList().getCount();
  context.getDeviceList().remove(item);
  return context.getDeviceList().getCount() + 1 == count;
}

bool openTheItem(LibraryContext&, const std::shared_ptr<FakeDeviceListItem>& item) {
  return item->openOscilloscope(false) != nullptr;
}

// As a caller's add does that took the state before the fini.
bool listAServer(LibraryContext& context, const std::shared_ptr<FakeDeviceListItem>&) {
  return context.getZVIPManager().getServers().add(
      std::make_shared<ZVISSServer>("127.0.0.1:9", context.getDeviceList()));
}

const HeldStateChange kHeldStateChanges[] = {
    {"AnItemIsAdded", &addAnItem},
    {"AnItemIsRemoved", &removeTheItem},
    {"AnItemIsOpened", &openTheItem},
    {"AnAddInProgressListsItsServer", &listAServer},
};

class CallbacksOfAHeldState : public testing::TestWithParam<HeldStateChange> {
protected:
  void SetUp() override { g_callbackLog = &m_log; }
  void TearDown() override { g_callbackLog = nullptr; }

  CallbackLog m_log;
};

// The state is held as an export holds it until it returns; its changes
// are announced on the library's loop after the fini has returned.
TEST_P(CallbacksOfAHeldState, NoneBeginsForAChangeAfterTheLastFini) {
  zorvan_hw_init();
  noteDeviceListChanges();
  zorvan_hw_network_servers_set_callback_added(&noteServerAdded, nullptr);
  std::shared_ptr<LibraryContext> held = get_library_context();
  ASSERT_TRUE(held);
  const std::shared_ptr<FakeDeviceListItem> item = makeFakeItem(71);
  held->getDeviceList().add(item);
  ASSERT_TRUE(loopDrained(held->getEventLoop())) << "the library's loop did not announce the item";

  zorvan_hw_fini();
  m_log.finiReturned();
  ASSERT_FALSE(zorvan_hw_is_initialized());
  ASSERT_TRUE(GetParam().change(*held, item)) << "the change could not be made";
  ASSERT_TRUE(loopDrained(held->getEventLoop())) << "the library's loop did not announce the change";
  EXPECT_EQ(m_log.late(), "") << "callbacks that began after the last fini had returned:";
  // The teardown runs here.
  held.reset();
}

INSTANTIATE_TEST_SUITE_P(Changes, CallbacksOfAHeldState, testing::ValuesIn(kHeldStateChanges),
                         [](const testing::TestParamInfo<HeldStateChange>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
