#include "hw/fakes/fake_server.h"
#include "hw/zviss_fixture.h"
#include "network/detected_connects.h"
#include "network/detected_servers.h"
#include "network/zvip_servers.h"
#include "nwpeer/loopback_socket.h"
#include "nwpeer/silent_listener.h"

#include <zorvan/hw.h>
#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

std::string loopbackServerUrl(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A loopback port that refuses connects: its listener has gone.
uint16_t refusingPort() {
  uint16_t port = 0;
  close(listenOnLoopback(1, port, "refusing port"));
  return port;
}

// What the discovery's reports make of a list, fed with reports of the
// test's own: plain servers on loopback, no discovery on the network.
class DetectedServersReports : public testing::Test {
protected:
  void SetUp() override {
    zorvan_hw_init();
    m_detected.emplace(*m_list, [](const std::string& url) {
      return std::make_shared<FakeServer>(url);
    });
  }

  void TearDown() override {
    m_detected.reset();
    m_list.reset();
    DetectedServers::setLimit(DetectedServers::kDefaultLimit);
    zorvan_hw_fini();
  }

  void report(const std::string& url, int32_t state) {
    m_detected->report(DetectedServers::kZVISSId, url, state);
  }

  std::shared_ptr<AbstractZVIPServer> listed(const std::string& url) {
    return m_list->getByUrl(url);
  }

  // Reported new and tried, the connect refused.
  std::shared_ptr<AbstractZVIPServer> refusedServer(const std::string& url) {
    report(url, ZORVAN_NW_DISCOVERY_STATE_NEW);
    std::shared_ptr<AbstractZVIPServer> server = listed(url);
    if (server && !eventually([&] {
          return server->getStatus() == AbstractZVIPServer::Disconnected &&
                 m_detected->connects().underWay() == 0;
        }))
      ADD_FAILURE() << url << " was never tried";
    return server;
  }

  std::optional<ZVIPServers> m_list{std::in_place};
  std::optional<DetectedServers> m_detected;
};

TEST_F(DetectedServersReports, AServerStaysListedAsTheOneServerWhateverItsRepliesDo) {
  const std::string url = loopbackServerUrl(refusingPort());
  const std::shared_ptr<AbstractZVIPServer> server = refusedServer(url);
  ASSERT_TRUE(server) << "a reported server was not listed";
  EXPECT_EQ(server->getLastError(), AbstractZVIPServer::ConnectFailed);
  // Stale, lost and forgotten by the discovery, then new again, alive, and
  // the same again: a server that answers on and off.
  for (int round = 0; round < 3; ++round) {
    for (const int32_t state :
         {ZORVAN_NW_DISCOVERY_STATE_STALE, ZORVAN_NW_DISCOVERY_STATE_LOST,
          ZORVAN_NW_DISCOVERY_STATE_NEW, ZORVAN_NW_DISCOVERY_STATE_ALIVE,
          ZORVAN_NW_DISCOVERY_STATE_STALE, ZORVAN_NW_DISCOVERY_STATE_ALIVE}) {
      report(url, state);
      EXPECT_EQ(listed(url), server) << "round " << round << ", state " << state;
      EXPECT_EQ(m_list->getCount(), 1u);
    }
  }
  EXPECT_FALSE(server->isRemoved());
}

TEST_F(DetectedServersReports, OnlyAServerThatNeverConnectedAndStoppedAnsweringMakesRoom) {
  DetectedServers::setLimit(3);
  SilentListener working;
  const std::string connected = loopbackServerUrl(working.port());
  const std::string quiet = loopbackServerUrl(refusingPort());
  const std::string answering = loopbackServerUrl(refusingPort());
  report(connected, ZORVAN_NW_DISCOVERY_STATE_NEW);
  ASSERT_TRUE(eventually([&] {
    return listed(connected) && listed(connected)->getStatus() == AbstractZVIPServer::Connected;
  })) << "the plain server did not connect";
  ASSERT_TRUE(refusedServer(quiet));
  ASSERT_TRUE(refusedServer(answering));

  // Full, and every listed server answers or connected: nothing goes.
  const std::string first = loopbackServerUrl(refusingPort());
  report(first, ZORVAN_NW_DISCOVERY_STATE_NEW);
  EXPECT_FALSE(listed(first)) << "a new server pushed out one that answers";
  EXPECT_EQ(m_list->getCount(), 3u);

  // A connected server whose replies stopped stays; one that never
  // connected makes room.
  report(connected, ZORVAN_NW_DISCOVERY_STATE_LOST);
  report(quiet, ZORVAN_NW_DISCOVERY_STATE_STALE);
  const std::shared_ptr<AbstractZVIPServer> quietServer = listed(quiet);
  const std::string second = loopbackServerUrl(refusingPort());
  report(second, ZORVAN_NW_DISCOVERY_STATE_NEW);
  EXPECT_TRUE(listed(second)) << "no room was made";
  EXPECT_FALSE(listed(quiet)) << "the server that never connected and went quiet stayed";
  EXPECT_TRUE(quietServer->isRemoved());
  EXPECT_TRUE(listed(connected)) << "a server that connected was pushed out";
  EXPECT_TRUE(listed(answering)) << "a server that answers was pushed out";

  // No more room: the connected one stays however long it is quiet.
  const std::string third = loopbackServerUrl(refusingPort());
  report(third, ZORVAN_NW_DISCOVERY_STATE_NEW);
  EXPECT_FALSE(listed(third));
  EXPECT_EQ(m_list->getCount(), 3u);
}

TEST_F(DetectedServersReports, ConnectsBeyondTheSlotsWaitTheirTurnAndAllConnect) {
  // Each connect is made at once; twice the slots reported in one go.
  std::vector<std::string> urls;
  std::vector<std::unique_ptr<SilentListener>> listeners;
  for (size_t index = 0; index < 2 * DetectedConnects::kAtOnce; ++index) {
    listeners.push_back(std::make_unique<SilentListener>());
    urls.push_back(loopbackServerUrl(listeners.back()->port()));
    report(urls.back(), ZORVAN_NW_DISCOVERY_STATE_NEW);
    EXPECT_LE(m_detected->connects().underWay(), DetectedConnects::kAtOnce);
  }
  // Reported once each, never again: each is taken up when a slot frees.
  EXPECT_TRUE(eventually([&] {
    return std::all_of(urls.begin(), urls.end(), [&](const std::string& url) {
      return listed(url) && listed(url)->getStatus() == AbstractZVIPServer::Connected;
    });
  })) << "a connect that waited for a slot was never made";
  EXPECT_EQ(m_detected->connects().waiting(), 0u);
}

}  // namespace
