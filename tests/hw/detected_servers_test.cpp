#include "core/counted_delivery.h"
#include "hw/fakes/fake_server.h"
#include "hw/zviss_fixture.h"
#include "network/connect_scope.h"
#include "network/connect_stage_hook.h"
#include "network/detected_connects.h"
#include "network/detected_servers.h"
#include "network/request_timeouts.h"
#include "network/zvip_servers.h"
#include "nwpeer/loopback_socket.h"
#include "nwpeer/silent_listener.h"
#include "nwpeer/unanswered_port.h"
#include "support/handler_hold.h"
#include "support/isolated_network.h"

#include <zorvan/hw.h>
#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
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
// test's own: plain servers on loopback, no discovery on the network. The
// connects' turns and bound are far off unless a test brings them near, so
// that only the test ends a connect. Loopback is the test's own: the
// sockets it counts at a port are its library's, never those of another
// program still connecting to a port that was once there.
class DetectedServersReports : public testing::Test {
protected:
  void SetUp() override {
    m_network.emplace();
    if (const std::string why = m_network->whyNotIsolated(); !why.empty())
      GTEST_SKIP() << why;
    Network::setTimeoutScaleForTests(1000);
    zorvan_hw_init();
    m_initialised = true;
    m_detected.emplace(
        *m_list, [](const std::string& url) { return std::make_shared<FakeServer>(url); },
        Network::ConnectScope::current());
  }

  void TearDown() override {
    Network::setConnectStageHookForTests({});
    m_detected.reset();
    m_list.reset();
    DetectedServers::setLimit(DetectedServers::kDefaultLimit);
    Network::setTimeoutScaleForTests(1.0);
    if (m_initialised)
      zorvan_hw_fini();
    m_network.reset();
  }

  void report(const std::string& url, int32_t state) {
    m_detected->report(DetectedServers::kZVISSId, url, state);
  }

  std::shared_ptr<AbstractZVIPServer> listed(const std::string& url) {
    return m_list->getByUrl(url);
  }

  const DetectedConnects& connects() const { return m_detected->connects(); }

  // Reported new and tried, the connect refused.
  std::shared_ptr<AbstractZVIPServer> refusedServer(const std::string& url) {
    report(url, ZORVAN_NW_DISCOVERY_STATE_NEW);
    std::shared_ptr<AbstractZVIPServer> server = listed(url);
    if (server && !eventually([&] {
          return server->getStatus() == AbstractZVIPServer::Disconnected &&
                 connects().underWay() == 0;
        }))
      ADD_FAILURE() << url << " was never tried";
    return server;
  }

  // Servers whose connects never complete, each reported once, each taking
  // a place.
  std::vector<std::unique_ptr<UnansweredPort>> holdPlaces(size_t count) {
    std::vector<std::unique_ptr<UnansweredPort>> holders;
    const size_t before = connects().underWay();
    for (size_t index = 0; index < count; ++index) {
      holders.push_back(std::make_unique<UnansweredPort>());
      report(loopbackServerUrl(holders.back()->port()), ZORVAN_NW_DISCOVERY_STATE_NEW);
      EXPECT_EQ(connects().underWay(), before + index + 1)
          << "a connect that never completes took no place";
    }
    return holders;
  }

  // Every listed server whose connect was given up.
  size_t failedServers() const {
    size_t failed = 0;
    for (uint32_t index = 0; index < m_list->getCount(); ++index)
      if (const auto server = m_list->getByIndex(index))
        failed += server->getLastError() == AbstractZVIPServer::ConnectFailed ? 1 : 0;
    return failed;
  }

  std::optional<IsolatedNetwork> m_network;
  bool m_initialised = false;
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

TEST_F(DetectedServersReports, AServerIsListedConnectingAndItsConnectTriedOnceListed) {
  std::vector<uint32_t> statesWhenAdded;
  const boost::signals2::scoped_connection watching = m_list->added.connect(
      [&](const std::shared_ptr<AbstractZVIPServer>& server) {
        statesWhenAdded.push_back(server->getStatus());
      });
  // Refused at once: a connect started before the listing would have failed
  // by then.
  const std::shared_ptr<AbstractZVIPServer> server =
      refusedServer(loopbackServerUrl(refusingPort()));
  ASSERT_TRUE(server);
  EXPECT_EQ(statesWhenAdded, std::vector<uint32_t>{AbstractZVIPServer::Connecting});
  EXPECT_EQ(server->getLastError(), AbstractZVIPServer::ConnectFailed);
}

// Every place held by a connect that never completes, a further server
// reported once waits for one, connecting; the first place that frees goes
// to it, with no further report.
TEST_F(DetectedServersReports, AServerWaitsForAPlaceConnectingAndTakesTheFirstThatFrees) {
  const auto holders = holdPlaces(DetectedConnects::kAtOnce);
  SilentListener working;
  const std::string url = loopbackServerUrl(working.port());
  report(url, ZORVAN_NW_DISCOVERY_STATE_NEW);
  const std::shared_ptr<AbstractZVIPServer> server = listed(url);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->getStatus(), AbstractZVIPServer::Connecting)
      << "a waiting server is connecting";
  EXPECT_EQ(connects().underWay(), DetectedConnects::kAtOnce);
  EXPECT_EQ(connects().waiting(), 1u);
  // Reported alive as the discovery does next: nothing changes.
  report(url, ZORVAN_NW_DISCOVERY_STATE_ALIVE);
  EXPECT_EQ(connects().underWay(), DetectedConnects::kAtOnce);
  EXPECT_EQ(working.acceptedCount(), 0u) << "a connect started beyond the places";

  // The user ends one held connect.
  const std::shared_ptr<AbstractZVIPServer> holder =
      listed(loopbackServerUrl(holders.front()->port()));
  ASSERT_TRUE(holder && holder->disconnect(true));
  size_t mostUnderWay = 0;
  const bool connected = eventually([&] {
    mostUnderWay = std::max(mostUnderWay, connects().underWay());
    return server->getStatus() == AbstractZVIPServer::Connected;
  });
  EXPECT_TRUE(connected) << "the freed place never went to the waiting server";
  EXPECT_LE(mostUnderWay, DetectedConnects::kAtOnce);
  EXPECT_EQ(connects().waiting(), 0u);
  EXPECT_EQ(connects().underWay(), DetectedConnects::kAtOnce - 1);
}

// A server whose last connect failed (given up here) waits behind servers
// that have not failed, whichever was reported first: the first place that
// frees goes to the fresh one. Neither connect ever completes, so the
// places stay as they were given.
TEST_F(DetectedServersReports, AServerWhoseConnectFailedWaitsBehindFreshOnes) {
  UnansweredPort failedPort;
  const std::string failedUrl = loopbackServerUrl(failedPort.port());
  report(failedUrl, ZORVAN_NW_DISCOVERY_STATE_NEW);
  const std::shared_ptr<AbstractZVIPServer> failed = listed(failedUrl);
  ASSERT_TRUE(failed);
  ASSERT_TRUE(eventually([&] { return failedPort.hasPendingConnect(); }))
      << "the first connect never reached the network";
  ASSERT_TRUE(failed->disconnect(true));
  ASSERT_EQ(failed->getLastError(), AbstractZVIPServer::ConnectFailed);
  ASSERT_TRUE(eventually([&] { return !failedPort.hasPendingConnect(); }))
      << "the given-up connect still waits for the network";

  const auto holders = holdPlaces(DetectedConnects::kAtOnce);
  report(failedUrl, ZORVAN_NW_DISCOVERY_STATE_ALIVE);
  EXPECT_EQ(failed->getStatus(), AbstractZVIPServer::Connecting) << "reported again, it waits";
  UnansweredPort freshPort;
  const std::string freshUrl = loopbackServerUrl(freshPort.port());
  report(freshUrl, ZORVAN_NW_DISCOVERY_STATE_NEW);
  ASSERT_TRUE(listed(freshUrl));
  ASSERT_EQ(connects().waiting(), 2u);

  // The user ends one held connect: one place frees.
  const std::shared_ptr<AbstractZVIPServer> holder =
      listed(loopbackServerUrl(holders.front()->port()));
  ASSERT_TRUE(holder && holder->disconnect(true));
  EXPECT_TRUE(eventually(
      [&] { return freshPort.hasPendingConnect() || failedPort.hasPendingConnect(); }))
      << "the freed place went to nobody";
  EXPECT_EQ(freshPort.pendingConnects(), 1u) << "the fresh server did not take the place";
  EXPECT_EQ(failedPort.pendingConnects(), 0u)
      << "the server whose connect failed took the place ahead of a fresh one";
  EXPECT_EQ(connects().waiting(), 1u);
  EXPECT_EQ(connects().underWay(), DetectedConnects::kAtOnce);
}

// A disconnect ends a detected connect at whatever stage it is: one that the
// network is making stops at once, its socket closed, and one that waits for
// a place never starts, also once a place frees.
TEST_F(DetectedServersReports, ADisconnectEndsADetectedConnectWhereverItIs) {
  const auto holders = holdPlaces(DetectedConnects::kAtOnce);
  UnansweredPort waitingPort;
  report(loopbackServerUrl(waitingPort.port()), ZORVAN_NW_DISCOVERY_STATE_NEW);
  const std::shared_ptr<AbstractZVIPServer> waiting =
      listed(loopbackServerUrl(waitingPort.port()));
  const UnansweredPort& makingPort = *holders.front();
  const std::shared_ptr<AbstractZVIPServer> making = listed(loopbackServerUrl(makingPort.port()));
  ASSERT_TRUE(waiting && making);
  ASSERT_EQ(connects().waiting(), 1u);
  ASSERT_TRUE(eventually([&] { return makingPort.hasPendingConnect(); }))
      << "the connect under way never reached the network";

  for (const std::shared_ptr<AbstractZVIPServer>& server : {waiting, making}) {
    EXPECT_TRUE(server->disconnect(true));
    EXPECT_EQ(server->getStatus(), AbstractZVIPServer::Disconnected);
    EXPECT_EQ(server->getLastError(), AbstractZVIPServer::ConnectFailed);
  }
  EXPECT_EQ(connects().waiting(), 0u);
  EXPECT_EQ(connects().underWay(), DetectedConnects::kAtOnce - 1);
  EXPECT_TRUE(eventually([&] { return !makingPort.hasPendingConnect(); }))
      << "a connect given up still waits for the network";
  EXPECT_EQ(waitingPort.pendingConnects(), 0u) << "a connect given up while it waited started";
}

// A server whose replies stopped while its connect is under way (as a slow
// honest one's may) keeps its place unless another server waits for one.
class StaleServerConnects : public DetectedServersReports,
                            public testing::WithParamInterface<bool> {};

TEST_P(StaleServerConnects, GiveWayOnlyToServersThatWait) {
  const bool othersWait = GetParam();
  UnansweredPort slow;
  const std::string url = loopbackServerUrl(slow.port());
  report(url, ZORVAN_NW_DISCOVERY_STATE_NEW);
  const std::shared_ptr<AbstractZVIPServer> server = listed(url);
  ASSERT_TRUE(server);
  const auto holders = holdPlaces(DetectedConnects::kAtOnce - 1);
  SilentListener waiting;
  if (othersWait) {
    report(loopbackServerUrl(waiting.port()), ZORVAN_NW_DISCOVERY_STATE_NEW);
    EXPECT_EQ(connects().waiting(), 1u);
  }
  report(url, ZORVAN_NW_DISCOVERY_STATE_STALE);
  report(url, ZORVAN_NW_DISCOVERY_STATE_LOST);
  if (othersWait) {
    EXPECT_TRUE(eventually([&] {
      return server->getStatus() == AbstractZVIPServer::Disconnected && connects().waiting() == 0;
    })) << "the quiet server kept its place from one that waits";
    EXPECT_EQ(server->getLastError(), AbstractZVIPServer::ConnectFailed);
    EXPECT_EQ(failedServers(), 1u) << "more than the quiet server gave way";
    return;
  }
  // Its connect completes late: the server lets it in.
  slow.release();
  bool givenUp = false;
  const bool connected = eventually([&] {
    givenUp = givenUp || server->getStatus() == AbstractZVIPServer::Disconnected;
    return server->getStatus() == AbstractZVIPServer::Connected;
  });
  EXPECT_TRUE(connected) << "the slow server did not finish its connect";
  EXPECT_FALSE(givenUp) << "its connect was given up with nobody waiting";
  EXPECT_EQ(connects().underWay(), DetectedConnects::kAtOnce - 1);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutOthersWaiting, StaleServerConnects, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "OthersWait" : "NobodyWaits";
                         });

// Connects that never complete give way to a server that waits once their
// turn is over, one place for each, and are left alone while nobody waits,
// up to the connect bound.
TEST_F(DetectedServersReports, ConnectsOverTheirTurnGiveWayToWaitingServers) {
  const auto holders = holdPlaces(DetectedConnects::kAtOnce);
  // A turn of 0.6 s and a connect bound of 6 s from here.
  Network::setTimeoutScaleForTests(0.2);
  SilentListener working;
  const std::string url = loopbackServerUrl(working.port());
  report(url, ZORVAN_NW_DISCOVERY_STATE_NEW);
  const std::shared_ptr<AbstractZVIPServer> server = listed(url);
  ASSERT_TRUE(server);
  EXPECT_TRUE(eventually([&] { return server->getStatus() == AbstractZVIPServer::Connected; },
                         std::chrono::seconds(5)))
      << "the waiting server never got a place";
  EXPECT_EQ(failedServers(), 1u) << "more connects gave way than servers waited";
  EXPECT_TRUE(eventually([&] { return connects().underWay() == 0; }))
      << "connects that never complete outlived the connect bound";
  EXPECT_EQ(failedServers(), DetectedConnects::kAtOnce);
}

// The deliveries of a newer context, counted while it lives.
struct NewerContextDeliveries {
  ~NewerContextDeliveries() { CountedDelivery::closeCount(*count); }
  const std::shared_ptr<CountedDelivery::Count> count = CountedDelivery::openCount();
};

// A connect's outcome is told on a network thread and may hold the last
// reference to its server: the fini of the context that detected the server
// waits for it, whatever newer context lives meanwhile, and a newer
// context's fini does not.
TEST_F(DetectedServersReports, AConnectsOutcomeIsADeliveryOfItsOwnContext) {
  const std::shared_ptr<CountedDelivery::Count> own = CountedDelivery::currentCount();
  const NewerContextDeliveries newer;
  SilentListener working;
  // The outcome's set-up waits until released, or the test has ended.
  HandlerHold made;
  Network::setConnectStageHookForTests([point = made.point()](Network::ConnectStage stage) {
    if (stage == Network::ConnectStage::Made)
      point->stopHere();
  });
  report(loopbackServerUrl(working.port()), ZORVAN_NW_DISCOVERY_STATE_NEW);
  ASSERT_TRUE(made.waitReached()) << "the connection was never made";
  auto newerWaited = std::async(std::launch::async,
                                [&] { return CountedDelivery::waitForOthers(*newer.count); });
  auto ownWaited =
      std::async(std::launch::async, [&] { return CountedDelivery::waitForOthers(*own); });
  EXPECT_EQ(newerWaited.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a newer context waits for the outcome of an older one's connect";
  EXPECT_EQ(ownWaited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the context that made the connect does not wait for its outcome";
  made.release();
  EXPECT_EQ(ownWaited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(newerWaited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
