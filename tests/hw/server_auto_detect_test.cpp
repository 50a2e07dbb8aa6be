#include "support/child_process.h"
#include "list/device_list.h"
#include "support/isolated_network.h"

#include <zorvan/hw.h>
#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

  static void onAdded(void* data, uint32_t handle) {
    static_cast<std::atomic<uint32_t>*>(data)->store(handle);
  }

  std::optional<IsolatedNetwork> m_network;
  bool m_initialised = false;
  std::unique_ptr<ChildProcess> m_simulated;
};

TEST_F(ServerAutoDetect, FindsConnectsAndListsTheSimulatedServer) {
  std::atomic<uint32_t> added{0};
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

  ASSERT_TRUE(eventuallyTrue([&] { return added.load() != 0; })) << "no server was detected";
  const uint32_t server = added.load();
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
  std::atomic<uint32_t> added{0};
  zorvan_hw_network_servers_set_callback_added(&ServerAutoDetect::onAdded, &added);
  if (!stillIsolated())
    GTEST_SKIP() << m_network->whyNotIsolated();
  ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  ASSERT_TRUE(eventuallyTrue([&] { return added.load() != 0; })) << "no server was detected";
  // The servers are connecting or connected now; fini ends all of it.
  zorvan_hw_fini();
  m_initialised = false;
  EXPECT_EQ(zorvan_hw_network_get_auto_detect_enabled(), 0);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
}

}  // namespace
