#include "detection_world.h"
#include "nwpeer/silent_listener.h"
#include "support/gate.h"
#include "support/threads.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

using namespace Zorvan::Test;

namespace {

// Every call of the caller's callbacks, and those that began once the last
// fini had returned: none may.
class CallbackLog {
public:
  void finiReturned() { m_finiReturned.store(true); }

  void note(const std::string& what) {
    if (!m_finiReturned.load())
      return;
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
  g_callbackLog->note("event " + std::to_string(event) + " (value " + std::to_string(value) + ")");
}

void noteDeviceListChange(void* kind, uint32_t types, uint32_t serialNumber) {
  g_callbackLog->note(std::string(static_cast<const char*>(kind)) + " callback (types " +
              std::to_string(types) + ", serial number " + std::to_string(serialNumber) + ")");
}

void noteDeviceListChanges() {
  static char added[] = "device-added";
  static char removed[] = "device-removed";
  static char canOpen[] = "can-open-changed";
  zorvan_hw_devicelist_set_callback_device_added(&noteDeviceListChange, added);
  zorvan_hw_devicelist_set_callback_device_removed(&noteDeviceListChange, removed);
  zorvan_hw_devicelist_set_callback_device_can_open_changed(&noteDeviceListChange, canOpen);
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
    m_world.setUp({.dropping = 8, .silent = 4});
  }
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
  g_callbackLog->note("server-added callback (handle " + std::to_string(handle) + ")");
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

}  // namespace
