// A discovery client flooded with replies from senders that answer once:
// the work grows with the replies, not with their square, the servers kept
// stay within the limit, stale ones make room oldest first, and a server
// that keeps answering is never pushed out. The client lists no interface,
// so it opens no socket and sends nothing; the replies are handed to it as
// its sockets would.
#include "discovery_world.h"

#include "messaging/discovery_client.h"
#include "messaging/frame.h"
#include "messaging/io_context.h"

#include <boost/asio/ip/address_v4.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

using namespace Zorvan::Test;
using Zorvan::Nw::DiscoveryClient;
using Zorvan::Nw::InterfaceAddress;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

namespace {

const std::string kId = "Zorvan#ZVISS";

class DiscoveryFloodTest : public ::testing::Test {
protected:
  void SetUp() override {
    zorvan_nw_init();
    DiscoveryClient::setProbePeriod(200ms);
    m_client = DiscoveryClient::create(Zorvan::Nw::libraryContext(), {kId}, 5450,
                                       [] { return std::vector<InterfaceAddress>{}; });
    install();
  }
  void TearDown() override {
    m_client->setCallback(nullptr);
    m_client.reset();
    DiscoveryClient::setProbePeriod(2s);
    DiscoveryClient::setServerLimit(DiscoveryClient::defaultServerLimit);
    zorvan_nw_fini();
  }

  // Installing again ages every known server: each is reported stale.
  void install() {
    m_client->setCallback([this](const zorvan_nw_discovery_record* record) { m_log.add(record); });
  }

  static udp::endpoint sender(uint32_t number) {
    // 10.0.0.0/8, one address per number, on one port.
    return {boost::asio::ip::address_v4(0x0A000000u + number), 40000};
  }

  // The states reported for the sender, in order.
  std::vector<uint32_t> statesOf(const udp::endpoint& endpoint) {
    return statesIn(m_log.events(), endpoint);
  }
  static std::vector<uint32_t> statesIn(const std::vector<DiscoveryEvent>& events,
                                        const udp::endpoint& endpoint) {
    std::vector<uint32_t> states;
    for (const DiscoveryEvent& event : events)
      if (event.address == endpoint.address().to_string() && event.port == endpoint.port())
        states.push_back(event.state);
    return states;
  }

  std::shared_ptr<DiscoveryClient> m_client;
  DiscoveryLog m_log;
};

TEST_F(DiscoveryFloodTest, AFloodCostsTimeInProportionAndTheRealServerStaysReported) {
  const udp::endpoint real(boost::asio::ip::address_v4(0x0AFFFFFEu), 5450);
  ASSERT_TRUE(m_client->handleReply(kId, real));
  ASSERT_TRUE(m_log.waitForCount(1, 20s));

  constexpr uint32_t kFlood = 100'000;
  const auto begin = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kFlood; ++i) {
    ASSERT_TRUE(m_client->handleReply(kId, sender(i)));
    // The real server answers every probe meanwhile.
    if (i % 1000 == 0) {
      ASSERT_TRUE(m_client->handleReply(kId, real));
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Linear work is well under a second; a walk of every known server for
  // each reply, minutes.
  EXPECT_LT(seconds, 20.0) << "the replies cost time growing with their square";

  // Every kept server reported new, none beyond the limit; the real one
  // new and then alive, never lost.
  ASSERT_TRUE(m_log.waitUntil(
      [](const std::vector<DiscoveryEvent>& events) {
        return std::count_if(events.begin(), events.end(), [](const DiscoveryEvent& event) {
                 return event.state == ZORVAN_NW_DISCOVERY_STATE_NEW;
               }) >= static_cast<long>(DiscoveryClient::defaultServerLimit);
      },
      60s));
  std::this_thread::sleep_for(300ms);
  // Servers reported and not lost since: never more than the limit. (A
  // slow flood may outlast the time after which the first ones are stale,
  // which then make room for later ones.)
  std::map<std::pair<std::string, uint16_t>, uint32_t> lastState;
  for (const DiscoveryEvent& event : m_log.events())
    lastState[{event.address, event.port}] = event.state;
  EXPECT_LE(std::count_if(lastState.begin(), lastState.end(),
                          [](const auto& entry) {
                            return entry.second != ZORVAN_NW_DISCOVERY_STATE_LOST;
                          }),
            static_cast<long>(DiscoveryClient::defaultServerLimit));
  const std::vector<uint32_t> realStates = statesOf(real);
  ASSERT_FALSE(realStates.empty());
  EXPECT_EQ(realStates.front(), uint32_t{ZORVAN_NW_DISCOVERY_STATE_NEW});
  EXPECT_EQ(std::count(realStates.begin(), realStates.end(),
                       uint32_t{ZORVAN_NW_DISCOVERY_STATE_LOST}),
            0);
}

TEST_F(DiscoveryFloodTest, StaleServersMakeRoomOldestFirstAndAliveOnesStay) {
  DiscoveryClient::setServerLimit(3);
  for (uint32_t i = 0; i < 3; ++i)
    ASSERT_TRUE(m_client->handleReply(kId, sender(i)));
  ASSERT_TRUE(m_log.waitForCount(3, 20s));
  // Every place taken by a server heard just now: the newcomer is dropped.
  ASSERT_TRUE(m_client->handleReply(kId, sender(3)));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(statesOf(sender(3)).empty());

  // Aged, the three turn stale; a newcomer then takes the place of the one
  // heard from longest ago, which is reported lost, and the next newcomer
  // the place of the next one.
  install();
  ASSERT_TRUE(m_log.waitUntil(
      [](const std::vector<DiscoveryEvent>& events) {
        return std::count_if(events.begin(), events.end(), [](const DiscoveryEvent& event) {
                 return event.state == ZORVAN_NW_DISCOVERY_STATE_STALE;
               }) == 3;
      },
      20s));
  ASSERT_TRUE(m_client->handleReply(kId, sender(1)));  // heard again: now the latest
  ASSERT_TRUE(m_client->handleReply(kId, sender(4)));
  ASSERT_TRUE(m_client->handleReply(kId, sender(5)));
  ASSERT_TRUE(m_log.waitUntil(
      [&](const std::vector<DiscoveryEvent>& events) {
        return statesIn(events, sender(5)).size() == 1;
      },
      20s));
  EXPECT_EQ(statesOf(sender(0)).back(), uint32_t{ZORVAN_NW_DISCOVERY_STATE_LOST});
  EXPECT_EQ(statesOf(sender(2)).back(), uint32_t{ZORVAN_NW_DISCOVERY_STATE_LOST});
  EXPECT_EQ(statesOf(sender(1)).back(), uint32_t{ZORVAN_NW_DISCOVERY_STATE_ALIVE});
  EXPECT_EQ(statesOf(sender(4)), std::vector<uint32_t>{ZORVAN_NW_DISCOVERY_STATE_NEW});
  EXPECT_EQ(statesOf(sender(5)), std::vector<uint32_t>{ZORVAN_NW_DISCOVERY_STATE_NEW});
}

}  // namespace
