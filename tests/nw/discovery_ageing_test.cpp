// Real-time ageing of a silent server: about 20 s, labelled slow.
#include "discovery_world.h"

#include "messaging/discovery_client.h"
#include "messaging/frame.h"
#include "messaging/io_context.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Zorvan::Nw::DiscoveryClient;

namespace {

class DiscoveryAgeing : public DiscoveryWorld {};

// The result points into events, so it holds only while that vector is alive and unchanged. It is
// null when nothing from index from onwards has the state, which lets the wait conditions below
// return it as a yes or no.
const DiscoveryEvent* firstWithState(const std::vector<DiscoveryEvent>& events, uint32_t state,
                                     size_t from = 0) {
  for (size_t index = from; index < events.size(); ++index) {
    if (events[index].state == state)
      return &events[index];
  }
  return nullptr;
}

TEST_F(DiscoveryAgeing, ASilentServerGoesStaleThenLostThenIsNewWhenItAnswersAgain) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  const uint16_t port = peer.respond({{"Zorvan#ZVISS"}}).front();
  // Loopback only: one server.
  auto client = DiscoveryClient::create(
      Zorvan::Nw::libraryIoContext()->context(), {"Zorvan#ZVISS"}, Zorvan::Nw::discoveryPort,
      [] { return std::vector<Zorvan::Nw::InterfaceAddress>{{0x7F000001, 0xFF000000}}; });
  DiscoveryLog log;
  client->setCallback([&log](const zorvan_nw_discovery_record* record) { log.add(record); });
  ASSERT_TRUE(log.waitUntil(
      [](const auto& events) { return firstWithState(events, ZORVAN_NW_DISCOVERY_STATE_ALIVE); },
      12s));

  // Every probe the peer had received when it fell silent was answered.
  peer.respond({});
  // The lower limits below count from lastAnswer and the upper ones from silent. With both at 100
  // s, stale must come between 103 and 110 s and lost between 115 and 125 s.
  const double silent = steadySeconds();
  const std::vector<PeerDatagram>& before = peer.datagramsAfter(0ms);
  ASSERT_FALSE(before.empty());
  const double lastAnswer = before.back().time;

  ASSERT_TRUE(log.waitUntil(
      [](const auto& events) { return firstWithState(events, ZORVAN_NW_DISCOVERY_STATE_LOST); },
      40s));
  // Both pointers are taken from this one copy, so comparing and subtracting them gives the order
  // and distance of the two events.
  const std::vector<DiscoveryEvent> events = log.events();
  const DiscoveryEvent* stale = firstWithState(events, ZORVAN_NW_DISCOVERY_STATE_STALE);
  const DiscoveryEvent* lost = firstWithState(events, ZORVAN_NW_DISCOVERY_STATE_LOST);
  ASSERT_NE(stale, nullptr);
  EXPECT_LT(stale, lost);
  EXPECT_GT(stale->time, lastAnswer + 3.0);
  EXPECT_LT(stale->time, silent + 10.0);
  EXPECT_GT(lost->time, lastAnswer + 15.0);
  EXPECT_LT(lost->time, silent + 25.0);
  // Stale once, lost once, nothing in between.
  EXPECT_EQ(lost - stale, 1);

  // The same server answers again: forgotten, it is new.
  const size_t forgotten = events.size();
  // The old port is asked for again because another one would make this a different server, which
  // would be new anyway.
  peer.respond({{"Zorvan#ZVISS", "127.0.0.1", port}});
  ASSERT_TRUE(log.waitForCount(forgotten + 1, 12s));
  EXPECT_EQ(log.events()[forgotten].state, ZORVAN_NW_DISCOVERY_STATE_NEW);
  // The callback refers to log, which is destroyed before client, so it is removed first.
  client->setCallback({});
}

}  // namespace
