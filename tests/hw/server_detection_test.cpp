#include "hw/zviss_fixture.h"
#include "network/detected_connects.h"
#include "network/detected_servers.h"
#include "network/request_timeouts.h"
#include "support/child_process.h"
#include "support/isolated_network.h"
#include "support/threads.h"

#include <zorvan/hw.h>
#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

std::string loopbackUrl(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

size_t connectThreads() {
  size_t count = 0;
  for (const std::string& name : threadNames())
    count += name == "zorvan-connect" ? 1 : 0;
  return count;
}

// The library detecting servers in a network namespace of the test's own,
// from discovery replies that tests/nwpeer/discovery_replies.py plays for
// servers of several kinds, beside simulated instrument servers.
class DetectionInIsolation : public testing::Test {
protected:
  void SetUp() override {
    m_network.emplace(IsolationOptions{});
    if (const std::string why = m_network->whyNotIsolated(); !why.empty())
      GTEST_SKIP() << why;
  }

  void TearDown() override {
    if (m_initialised)
      zorvan_hw_fini();
    DetectedServers::setLimit(DetectedServers::kDefaultLimit);
    Network::setTimeoutScaleForTests(1.0);
    m_working.reset();
    m_replies.reset();
    m_network.reset();
  }

  // Starts the library and the replies, then detection.
  void startDetecting(const std::vector<std::string>& replies) {
    zorvan_hw_init();
    m_initialised = true;
    m_replies = std::make_unique<ChildProcess>(
        pythonCommand(testDataPath("nwpeer/discovery_replies.py"), replies));
    ASSERT_EQ(m_replies->readLine(std::chrono::seconds(20)).value_or("nothing"), "ready");
    ASSERT_TRUE(m_network->whyNotIsolated().empty()) << m_network->whyNotIsolated();
    ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  }

  void control(const std::string& line, const std::string& answer) {
    m_replies->writeLine(line);
    ASSERT_EQ(m_replies->readLine(std::chrono::seconds(20)).value_or("no answer to " + line),
              answer);
  }

  // Simulated servers on loopback, answering the discovery through the
  // replies: their URLs.
  std::vector<std::string> startWorkingServers(size_t count) {
    m_working = std::make_unique<ChildProcess>(std::vector<std::string>{
        ZORVAN_INSTRUMENT_SERVER_PROGRAM, "--address", "127.0.0.1", "--ports",
        std::to_string(count), "--instrument",
        std::to_string(zorvan_hw_devicelist_get_demo_device_info()->product_id)});
    std::vector<std::string> urls;
    std::string answer = "answer";
    for (size_t index = 0; index < count; ++index) {
      const std::string line = m_working->readLine(std::chrono::seconds(20)).value_or("nothing");
      if (line.rfind("port ", 0) != 0) {
        ADD_FAILURE() << "the simulated servers did not start: " << line;
        return {};
      }
      urls.push_back(loopbackUrl(static_cast<uint16_t>(std::stoul(line.substr(5)))));
      answer += ' ';
      answer += line.substr(5);
    }
    control(answer, "ok");
    return urls;
  }

  static uint32_t statusOf(const std::string& url) {
    const uint32_t handle = zorvan_hw_network_servers_get_by_url(url.c_str(), 64);
    const uint32_t status = handle == 0 ? 99 : zorvan_hw_server_get_status(handle);
    zorvan_hw_object_close(handle);
    return status;
  }

  // The URLs listed now.
  static std::vector<std::string> listedUrls() {
    std::vector<std::string> urls;
    for (uint32_t index = 0; index < zorvan_hw_network_servers_get_count(); ++index) {
      const uint32_t handle = zorvan_hw_network_servers_get_by_index(index);
      char url[64] = {};
      zorvan_hw_server_get_url(handle, url, sizeof url);
      zorvan_hw_object_close(handle);
      urls.emplace_back(url);
    }
    return urls;
  }

  std::optional<IsolatedNetwork> m_network;
  bool m_initialised = false;
  std::unique_ptr<ChildProcess> m_replies;
  std::unique_ptr<ChildProcess> m_working;
};

TEST_F(DetectionInIsolation, ServersThatAcceptAndNeverAnswerKeepNoWorkingServerWaiting) {
  startDetecting({"9", "silent"});
  if (HasFatalFailure())
    return;
  ASSERT_TRUE(eventually([] { return zorvan_hw_network_servers_get_count() == 9; }))
      << zorvan_hw_network_servers_get_count() << " of 9 silent servers listed";
  const std::vector<std::string> urls = startWorkingServers(3);
  ASSERT_EQ(urls.size(), 3u);
  const auto reported = std::chrono::steady_clock::now();
  // Reported at the next probe (one period), then connected at once: the
  // silent ones keep connecting for the whole request bound meanwhile.
  const bool connected = eventually(
      [&] {
        return std::all_of(urls.begin(), urls.end(),
                           [](const std::string& url) { return statusOf(url) == 2; });
      },
      std::chrono::seconds(20));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - reported).count();
  std::printf("9 silent servers: 3 working ones connected within %.2f s of their start\n",
              seconds);
  EXPECT_TRUE(connected) << "working servers behind silent ones did not connect: "
                         << statusOf(urls[0]) << " " << statusOf(urls[1]) << " "
                         << statusOf(urls[2]);
  EXPECT_EQ(zorvan_hw_network_servers_get_count(), 12u);
}

// Replies from ever new addresses, each naming a server whose address
// drops every connect: the threads they make the library hold stay within
// the connects at once, the servers within the bound, and a working server
// found meanwhile connects.
TEST_F(DetectionInIsolation, SpoofedRepliesFromManyAddressesHoldBoundedThreads) {
  constexpr size_t kLimit = 32;
  DetectedServers::setLimit(kLimit);
  startDetecting({"12", "blackhole", "--fresh"});
  if (HasFatalFailure())
    return;
  size_t mostServers = 0;
  size_t mostThreads = 0;
  const auto sample = [&] {
    mostServers = std::max<size_t>(mostServers, zorvan_hw_network_servers_get_count());
    mostThreads = std::max(mostThreads, connectThreads());
  };
  // Six probe periods of replies, a connect bound of 30 s: connects of
  // servers that went quiet must end before it.
  const auto flood = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  while (std::chrono::steady_clock::now() < flood) {
    sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::vector<std::string> urls = startWorkingServers(1);
  ASSERT_EQ(urls.size(), 1u);
  const auto reported = std::chrono::steady_clock::now();
  const bool connected = eventually(
      [&] {
        sample();
        return statusOf(urls[0]) == 2;
      },
      std::chrono::seconds(60));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - reported).count();
  std::printf("spoofed discovery: at most %zu servers listed, %zu connect threads; "
              "a working server connected within %.2f s\n",
              mostServers, mostThreads, seconds);
  EXPECT_LE(mostServers, kLimit);
  EXPECT_LE(mostThreads, DetectedConnects::kAtOnce);
  EXPECT_TRUE(connected) << "the working server did not connect during the flood";
}

// A server that answers the discovery yet refuses connects stays listed as
// one server, whether it answers throughout while others join, or on and
// off.
TEST_F(DetectionInIsolation, ARefusingServerStaysListedWithOneHandle) {
  // A connect bound of 3 s, which the first pattern outlasts.
  Network::setTimeoutScaleForTests(0.1);
  startDetecting({"1", "refusing"});
  if (HasFatalFailure())
    return;
  ASSERT_TRUE(eventually([] { return zorvan_hw_network_servers_get_count() == 1; }))
      << "the refusing server was not listed";
  const std::string url = listedUrls().at(0);
  const uint32_t handle = zorvan_hw_network_servers_get_by_url(url.c_str(), 64);
  // Listed, it is disconnected before its connect is even tried: the
  // failed attempt is what its last error tells.
  ASSERT_TRUE(eventually([&] {
    return statusOf(url) == 0 && zorvan_hw_server_get_last_error(handle) == 1u;
  })) << "the connect was not tried and refused";
  size_t departures = 0;
  const auto watch = [&](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      const uint32_t found = zorvan_hw_network_servers_get_by_url(url.c_str(), 64);
      departures += found == handle ? 0 : 1;
      zorvan_hw_object_close(found);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };

  // Answering throughout, past the connect bound, while another joins.
  watch(std::chrono::seconds(4));
  control("more", "ok");
  const bool joined = eventually([&] {
    for (const std::string& other : listedUrls())
      if (other != url)
        return true;
    return false;
  });
  EXPECT_TRUE(joined) << "the second server was not listed";
  watch(std::chrono::seconds(1));
  EXPECT_EQ(departures, 0u) << url << " left the list while it answered";

  // On and off: quiet past the stale time (3 s) and a probe period, twice.
  for (int round = 0; round < 2; ++round) {
    control("stop", "stopped");
    watch(std::chrono::seconds(6));
    control("start", "started");
    watch(std::chrono::seconds(3));
  }
  EXPECT_EQ(departures, 0u) << url << " left the list while it answered on and off";
  EXPECT_EQ(zorvan_hw_network_servers_get_count(), 2u);
  zorvan_hw_object_close(handle);
}

}  // namespace
