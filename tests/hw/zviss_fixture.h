#pragma once

// A library with one instrument-sharing server pointed at a Python peer that
// plays the instrument server, all inside a private network namespace.

#include "core/event.h"
#include "core/event_loop.h"
#include "library/library_context.h"
#include "list/device_list.h"
#include "network/connect_stage_hook.h"
#include "network/request_timeouts.h"
#include "network/zviss_server.h"
#include "nwpeer/python_peer.h"
#include "support/isolated_network.h"
#include "support/threads.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace Zorvan::Test {

// Waits for a condition that another thread makes true; a generous bound,
// so a failure names its step instead of hanging.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The words of a peer reply.
inline std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  for (std::string word; in >> word;)
    result.push_back(word);
  return result;
}

// One namespace and one Python peer serve every test of a suite (a Python
// start costs more than most tests); each test has a library of its own and
// leaves the peer as it found it.
class ZvissFixture : public testing::Test {
protected:
  static void SetUpTestSuite() {
    s_network = std::make_unique<IsolatedNetwork>();
    s_whyNotIsolated = s_network->whyNotIsolated();
    if (!s_whyNotIsolated.empty())
      return;
    s_peer = std::make_unique<PythonPeer>("nwpeer/zviss_peer.py");
    s_port = s_peer->listen();
  }

  static void TearDownTestSuite() {
    s_peer.reset();
    s_network.reset();
  }

  void SetUp() override {
    if (!s_whyNotIsolated.empty())
      GTEST_SKIP() << s_whyNotIsolated;
    zorvan_hw_init();
    m_initialised = true;
    m_peer = s_peer.get();
    m_port = s_port;
  }

  void TearDown() override {
    m_server.reset();
    // A connect thread that destroyed its own server may still be at it.
    AbstractZVIPServer::waitForConnectThreads();
    if (m_peer != nullptr)
      m_peer->command("reset");
    if (m_initialised)
      zorvan_hw_fini();
    Network::setConnectStageHookForTests({});
    Network::setTimeoutScaleForTests(1.0);
  }

  static LibraryContext& context() { return *get_library_context(); }
  static DeviceList& list() { return context().getDeviceList(); }

  // Lets the library's event loop run what was posted so far (removals).
  static void drain() {
    std::promise<void> done;
    context().getEventLoop().post([&] { done.set_value(); });
    done.get_future().wait();
  }

  std::string url() const { return "127.0.0.1:" + std::to_string(m_port); }

  // A server for the peer that counts its events 8 and 1.
  std::shared_ptr<ZVISSServer> makeServer(const std::string& where = {}) {
    m_server = std::make_shared<ZVISSServer>(where.empty() ? url() : where, list());
    m_server->setEventCallback([this](Event event, uint32_t) {
      if (event == Event::ServerStatusChanged)
        ++m_statusEvents;
      if (event == Event::Removed)
        ++m_removedEvents;
    });
    return m_server;
  }

  // The peer's own waits ('next 20', 'closed 10') end first and say why.
  std::string peer(const std::string& line) { return m_peer->command(line); }
  // The payload a builder command makes, as hex.
  std::string build(const std::string& line) { return words(peer(line)).at(1); }

  // Runs a call that sends one request per answer, in order: reads each
  // request as the peer parses it (into parsed) and answers it with the
  // bytes, or with "error N" refuses it. Returns what the call returned; a
  // call still out once its requests were answered ends the test at once,
  // where its future would wait for it.
  template <typename Call>
  auto answeredEach(Call call, const std::vector<std::string>& answers,
                    std::vector<std::string>* parsed = nullptr) {
    auto future = std::async(std::launch::async, call);
    for (const std::string& answer : answers) {
      const std::vector<std::string> request = words(peer("next 20"));
      EXPECT_GE(request.size(), 6u) << "no request came";
      if (request.size() < 6)
        break;
      const std::string text = peer("parse " + request.at(1) + " " + request.at(5));
      if (parsed != nullptr)
        parsed->push_back(text.substr(std::min(text.size(), std::strlen("parsed "))));
      if (answer.rfind("error ", 0) == 0)
        peer("error " + request.at(1) + " " + request.at(4) + " " + answer.substr(6));
      else
        peer("respond " + request.at(1) + " " + request.at(4) + " " + answer);
    }
    return getWithin(future, kAnsweredCallBound, "a call whose requests were answered");
  }

  // The same for a call that sends one request; parsed takes it as the peer
  // parses it.
  template <typename Call>
  auto answered(Call call, const std::string& answer, std::string* parsed = nullptr) {
    std::vector<std::string> requests;
    const auto takeParsed = [&] {
      if (parsed != nullptr && !requests.empty())
        *parsed = requests.front();
    };
    if constexpr (std::is_void_v<std::invoke_result_t<Call&>>) {
      answeredEach(call, {answer}, &requests);
      takeParsed();
    } else {
      auto result = answeredEach(call, {answer}, &requests);
      takeParsed();
      return result;
    }
  }

  // Once its requests are answered a call returns at once; one still out
  // after the library's own request bound and as much again waits for
  // something no answer brings.
  static constexpr std::chrono::seconds kAnsweredCallBound{60};

  // Starts a background connect and takes the connection and its set-up
  // requests; the request ids in order 0x105, 0x109, 0x10E, 0x101, 0x207.
  std::vector<std::string> acceptSetUp() {
    EXPECT_TRUE(m_server->connect(true));
    EXPECT_EQ(peer("accept"), "accepted");
    std::vector<std::string> reply = words(peer("setup"));
    reply.erase(reply.begin());
    return reply;
  }

  // Answers the set-up: information (flag B when given), flags C and D, the
  // confirmation and the device list made of the given records.
  void answerSetUp(const std::vector<std::string>& ids, const std::vector<std::string>& records,
                   std::optional<int> flagB = std::nullopt) {
    std::string info = "info 1.2.3.4 -a 5.6.7.8 -b Peer Served 1";
    if (flagB) {
      info += ' ';
      info += std::to_string(*flagB);
    }
    peer("respond 0x105 " + ids.at(0) + " " + build(info));
    peer("respond 0x109 " + ids.at(1) + " 01");
    peer("respond 0x10E " + ids.at(2) + " 00");
    peer("respond 0x101 " + ids.at(3) + " -");
    std::string blocks = "blocks";
    for (const std::string& record : records) {
      blocks += ' ';
      blocks += build("record " + record);
    }
    const std::string list = records.empty() ? "-" : build(blocks);
    peer("respond 0x207 " + ids.at(4) + " " + list);
  }

  // Connects and serves the records; returns once the server is connected.
  void connectWith(const std::vector<std::string>& records,
                   std::optional<int> flagB = std::nullopt) {
    const int eventsBefore = m_statusEvents.load();
    answerSetUp(acceptSetUp(), records, flagB);
    ASSERT_TRUE(eventually([&] { return m_server->getStatus() == AbstractZVIPServer::Connected; }))
        << "the server did not reach state 2";
    // State 2 reads before its event is told: a test that counts the events
    // from here on must not count it.
    ASSERT_TRUE(eventually([&] { return m_statusEvents.load() >= eventsBefore + 2; }))
        << "the connect's events 8 never came";
  }

  // The handle of the listed item with that serial number; 0 for none.
  static uint32_t item(uint32_t serialNumber) {
    return zorvan_hw_devicelist_get_item_by_serial_number(serialNumber);
  }

  static inline std::unique_ptr<IsolatedNetwork> s_network;
  static inline std::string s_whyNotIsolated;
  static inline std::unique_ptr<PythonPeer> s_peer;
  static inline uint16_t s_port = 0;

  bool m_initialised = false;
  PythonPeer* m_peer = nullptr;
  uint16_t m_port = 0;
  std::shared_ptr<ZVISSServer> m_server;
  std::atomic<int> m_statusEvents{0};
  std::atomic<int> m_removedEvents{0};
};

}  // namespace Zorvan::Test
