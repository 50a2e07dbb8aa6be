#include "support/child_process.h"
#include "list/device_list.h"
#include "support/isolated_network.h"
#include "support/threads.h"

#include <zorvan/hw.h>
#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

bool eventuallyTrue(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Auto-detection broadcasts: lo and one veth pair in a namespace of the
// test's own, the library started inside, a simulated server answering
// discovery probes on UDP 5450 beside its TCP 5450.
class ServerAutoDetect : public testing::Test {
protected:
  void SetUp() override {
    m_network.emplace(IsolationOptions{.veths = {{"zv0", "zv1", "198.51.100.7/24", ""}}});
    if (const std::string why = m_network->whyNotIsolated(); !why.empty())
      GTEST_SKIP() << why;
    zorvan_hw_init();
    m_initialised = true;
    m_simulated = std::make_unique<ChildProcess>(std::vector<std::string>{
        ZORVAN_INSTRUMENT_SERVER_PROGRAM, "--address", "0.0.0.0", "--discovery", "1", "--instrument",
        std::to_string(zorvan_hw_devicelist_get_demo_device_info()->product_id)});
    const std::optional<std::string> announced = m_simulated->readLine(std::chrono::seconds(20));
    ASSERT_EQ(announced.value_or("nothing"), "port 5450") << "the simulated server did not start";
  }

  void TearDown() override {
    if (m_initialised) {
      zorvan_hw_network_servers_set_callback_added(nullptr, nullptr);
      zorvan_hw_fini();
    }
    m_simulated.reset();
    m_network.reset();
  }

  bool stillIsolated() { return m_network->whyNotIsolated().empty(); }

  // What the server-added callback was given, and whether it ran on one
  // of the network library's I/O threads (which name themselves so).
  struct Announcement {
    std::atomic<uint32_t> handle{0};
    std::atomic<bool> onIoThread{false};
  };

  static void onAdded(void* data, uint32_t handle) {
    auto* announcement = static_cast<Announcement*>(data);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    announcement->onIoThread.store(std::string_view(name).starts_with("nw-iocontext-"));
    announcement->handle.store(handle);
  }

  // Sends one control line to the simulated server; its answer.
  std::string control(const std::string& line) {
    m_simulated->writeLine(line);
    return m_simulated->readLine(std::chrono::seconds(20)).value_or("no answer to " + line);
  }

  std::optional<IsolatedNetwork> m_network;
  bool m_initialised = false;
  std::unique_ptr<ChildProcess> m_simulated;
};

TEST_F(ServerAutoDetect, FindsConnectsAndListsTheSimulatedServer) {
  Announcement added;
  zorvan_hw_network_servers_set_callback_added(&ServerAutoDetect::onAdded, &added);
  EXPECT_EQ(zorvan_hw_network_set_auto_detect_enabled(0), 0);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  if (!stillIsolated())
    GTEST_SKIP() << m_network->whyNotIsolated();
  ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_network_get_auto_detect_enabled(), 1);

  ASSERT_TRUE(eventuallyTrue([&] { return added.handle.load() != 0; }))
      << "no server was detected";
  const uint32_t server = added.handle.load();
  EXPECT_TRUE(added.onIoThread.load()) << "a detected server is announced from the I/O thread "
                                          "that received its reply";
  // The update gives detected servers time to connect.
  zorvan_hw_devicelist_update();
  for (uint32_t index = 0; index < zorvan_hw_network_servers_get_count(); ++index) {
    const uint32_t listed = zorvan_hw_network_servers_get_by_index(index);
    EXPECT_NE(zorvan_hw_server_get_status(listed), 1u) << "server " << index << " still connecting";
    zorvan_hw_object_close(listed);
  }
  ASSERT_TRUE(eventuallyTrue([&] { return zorvan_hw_server_get_status(server) == 2; }))
      << "the detected server did not connect";
  char url[64] = {};
  zorvan_hw_server_get_url(server, url, sizeof url);
  // Found through lo and through the veth: each reply's address is a URL.
  EXPECT_TRUE(std::string(url) == "198.51.100.7:5450" || std::string(url) == "127.0.0.1:5450")
      << url;
  EXPECT_GE(zorvan_hw_devicelist_get_count(), 1u);

  // The same machine by name is another entry.
  const uint32_t found = zorvan_hw_network_servers_get_count();
  EXPECT_EQ(zorvan_hw_network_servers_add("localhost:5450", 64, nullptr), 1);
  EXPECT_EQ(zorvan_hw_network_servers_get_count(), found + 1);

  // Disconnected by the user, then found again after a switch off and on.
  ASSERT_EQ(zorvan_hw_server_disconnect(server, 1), 1);
  EXPECT_EQ(zorvan_hw_network_set_auto_detect_enabled(0), 0);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_network_set_auto_detect_enabled(0), 0);
  // Switched off, no report reaches the list any more: the server keeps
  // answering probes, yet nothing connects it again for more than one probe
  // period.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(zorvan_hw_server_get_status(server), 0u);
  ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  ASSERT_TRUE(eventuallyTrue([&] { return zorvan_hw_server_get_status(server) == 2; }))
      << "the listed server was not connected again";
  EXPECT_EQ(zorvan_hw_network_servers_get_count(), found + 1);
  zorvan_hw_object_close(server);
}

TEST_F(ServerAutoDetect, FiniWhileDetectionConnectsLeavesNothingRunning) {
  Announcement added;
  zorvan_hw_network_servers_set_callback_added(&ServerAutoDetect::onAdded, &added);
  if (!stillIsolated())
    GTEST_SKIP() << m_network->whyNotIsolated();
  ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  ASSERT_TRUE(eventuallyTrue([&] { return added.handle.load() != 0; }))
      << "no server was detected";
  // The servers are connecting or connected now; fini ends all of it.
  zorvan_hw_fini();
  m_initialised = false;
  // Connect threads stay parked for the next connect while the library
  // runs, never after it.
  for (const std::string& name : threadNames())
    EXPECT_NE(name, "zorvan-connect") << "a connect thread outlived the library";
  EXPECT_EQ(zorvan_hw_network_get_auto_detect_enabled(), 0);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
}

// The states a discovery client of the test's own reported.
struct ObservedStates {
  std::atomic<bool> seen{false};
  std::atomic<bool> stale{false};
};

void observeStates(void* data, const zorvan_nw_discovery_record* record) {
  auto* observed = static_cast<ObservedStates*>(data);
  if (record->state == ZORVAN_NW_DISCOVERY_STATE_STALE)
    observed->stale.store(true);
  else
    observed->seen.store(true);
}

TEST_F(ServerAutoDetect, AServerWhoseRepliesStopStaysListed) {
  Announcement added;
  zorvan_hw_network_servers_set_callback_added(&ServerAutoDetect::onAdded, &added);
  if (!stillIsolated())
    GTEST_SKIP() << m_network->whyNotIsolated();
  ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  ASSERT_TRUE(eventuallyTrue([&] { return added.handle.load() != 0; }))
      << "no server was detected";
  const uint32_t server = added.handle.load();
  ASSERT_TRUE(eventuallyTrue([&] {
    return zorvan_hw_server_get_status(server) == 2 && zorvan_hw_devicelist_get_count() >= 1;
  })) << "the detected server did not connect and list its instrument";
  // The server may be found through lo and the veth: a second entry may
  // join meanwhile, none may leave.
  const uint32_t servers = zorvan_hw_network_servers_get_count();
  const uint32_t items = zorvan_hw_devicelist_get_count();
  char url[64] = {};
  zorvan_hw_server_get_url(server, url, sizeof url);

  // A client of the test's own sees the replies stop as the library does.
  zorvan_nw_init();
  static constexpr const char* names[] = {"ZVISS", nullptr};
  zorvan_nw_discovery_client* observer = nullptr;
  ASSERT_EQ(zorvan_nw_discovery_client_new(names, &observer), 0);
  ObservedStates observed;
  ASSERT_EQ(zorvan_nw_discovery_client_set_callback(observer, &observeStates, &observed), 0);
  const bool seen = eventuallyTrue([&] { return observed.seen.load(); });
  ASSERT_EQ(control("silent"), "ok");
  const bool stale = seen && eventuallyTrue([&] { return observed.stale.load(); });
  zorvan_nw_discovery_client_set_callback(observer, nullptr, nullptr);
  zorvan_nw_discovery_client_delete(observer);
  zorvan_nw_fini();
  ASSERT_TRUE(seen) << "the test's own client never found the server";
  ASSERT_TRUE(stale) << "the server was never reported stale";
  // The library's client last heard the server at most one probe period
  // after the test's client did, and reports it stale at most one probe
  // period after that.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  EXPECT_GE(zorvan_hw_network_servers_get_count(), servers);
  const uint32_t listed = zorvan_hw_network_servers_get_by_url(url, sizeof url);
  EXPECT_EQ(listed, server) << url << " left the list";
  EXPECT_EQ(zorvan_hw_server_get_status(server), 2u);
  EXPECT_GE(zorvan_hw_devicelist_get_count(), items);
  zorvan_hw_object_close(listed);
  zorvan_hw_object_close(server);
}

}  // namespace
