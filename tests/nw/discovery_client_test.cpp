/*
 * Runs the discovery client against a scripted peer and checks it from both sides: the probes the
 * peer received and the events the callback logged. A typical test gives the peer its answers,
 * makes a client through the C interface or through DiscoveryClient::create, and sets a callback,
 * which starts the probing. It then waits for a condition, removes the callback and compares. The
 * probe period is static state shared by the clients, so the fixture shortens it and puts it back.
 * The last test needs no peer and checks the status codes for names, null pointers and calls made
 * before zorvan_nw_init.
 */
#include "discovery_world.h"

#include "messaging/discovery_client.h"
#include "messaging/discovery_datagram.h"
#include "messaging/frame.h"
#include "messaging/io_context.h"

#include "support/gate.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>

using namespace Zorvan::Test;
using Zorvan::Nw::discoveryPort;
using Zorvan::Nw::discoveryProbe;
using Zorvan::Nw::DiscoveryClient;
using Zorvan::Nw::InterfaceAddress;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t stateNew = ZORVAN_NW_DISCOVERY_STATE_NEW;
constexpr uint32_t stateAlive = ZORVAN_NW_DISCOVERY_STATE_ALIVE;
constexpr uint32_t stateStale = ZORVAN_NW_DISCOVERY_STATE_STALE;

// Probes come every 2 s, or every shortPeriod in the tests that do not
// measure the period; the bounds leave ample room for a loaded machine.
constexpr auto shortPeriod = 200ms;
// Three real periods, or thirty short ones. It serves as a time limit for waits, which normally
// end much sooner, and not as a measured interval.
constexpr auto onePeriod = 6000ms;
// Watched for probes after a stop: well past the second that
// expectNothingSentAfter allows for late stamps, and many short periods.
constexpr auto quiet = 1600ms;

size_t countState(const std::vector<DiscoveryEvent>& events, uint32_t state) {
  return std::count_if(events.begin(), events.end(),
                       [state](const DiscoveryEvent& event) { return event.state == state; });
}

bool hasProbesFrom(const std::vector<PeerDatagram>& datagrams, const std::string& source,
                   size_t count) {
  return probesFrom(datagrams, source).size() >= count;
}

// Nothing reaches the peer during a quiet period from now that was sent after
// since. The peer stamps a datagram when it gets round to reading it, so one
// sent just before since may carry a later time; a cycle that went on would
// send a probe every short period, several of them after that second.
void expectNothingSentAfter(DiscoveryPeer& peer, double since) {
  for (const PeerDatagram& datagram : peer.datagramsAfter(quiet))
    EXPECT_LT(datagram.time, since + 1.0) << "a probe after the client stopped";
}

// A client through the C interface, deleted at the end of the test.
class ClientHandle {
public:
  // The vector is taken by value so that the null pointer ending the list can be added to it. The
  // check is an EXPECT because a fatal gtest assertion cannot be used in a constructor.
  explicit ClientHandle(std::vector<const char*> names) {
    names.push_back(nullptr);
    EXPECT_EQ(zorvan_nw_discovery_client_new(names.data(), &m_handle), ZORVAN_NW_STATUS_SUCCESS);
  }
  ~ClientHandle() {
    if (m_handle != nullptr)
      zorvan_nw_discovery_client_delete(m_handle);
  }
  zorvan_nw_discovery_client* get() const { return m_handle; }
  // Passes ownership to the caller, who must delete the client. The handle held here becomes null,
  // so the destructor does not delete it a second time.
  zorvan_nw_discovery_client* release() { return std::exchange(m_handle, nullptr); }
  // The log goes in as a bare user pointer, so it must live until silence() or the deletion of the
  // client. A failed ASSERT here leaves only this helper, not the test that called it.
  void listen(DiscoveryLog& log) {
    ASSERT_EQ(zorvan_nw_discovery_client_set_callback(m_handle, DiscoveryLog::record, &log),
              ZORVAN_NW_STATUS_SUCCESS);
  }
  void silence() {
    ASSERT_EQ(zorvan_nw_discovery_client_set_callback(m_handle, nullptr, nullptr),
              ZORVAN_NW_STATUS_SUCCESS);
  }

private:
  zorvan_nw_discovery_client* m_handle = nullptr;
};

// Probes come every shortPeriod, so that the tests run in little time; the
// tests that need the real period of 2 s ask for it.
class DiscoveryClientTest : public DiscoveryWorld {
protected:
  // The initializer saves the period before the body changes it. The destructor puts it back even
  // when a test fails or is skipped, so later tests in the same process do not inherit the short
  // one.
  DiscoveryClientTest() : m_realPeriod(DiscoveryClient::probePeriod()) {
    DiscoveryClient::setProbePeriod(shortPeriod);
  }
  ~DiscoveryClientTest() override { DiscoveryClient::setProbePeriod(m_realPeriod); }
  // Nothing has to be undone afterwards, since the destructor sets this same value again.
  void useTheRealProbePeriod() { DiscoveryClient::setProbePeriod(m_realPeriod); }

  // A test can pass its own lister to limit the networks, mix in unusable ones or hold up a step.
  // This way bypasses the C interface, so the id is given with its prefix already on it.
  std::shared_ptr<DiscoveryClient> makeClient(
      Zorvan::Nw::InterfaceLister interfaces = Zorvan::Nw::getInterfaceAddresses) {
    return DiscoveryClient::create(Zorvan::Nw::libraryIoContext()->context(), {"Zorvan#ZVISS"},
                                   discoveryPort, std::move(interfaces));
  }
  // The callback holds a reference to log and must be removed before log goes out of scope.
  static DiscoveryClient::Callback into(DiscoveryLog& log) {
    return [&log](const zorvan_nw_discovery_record* record) { log.add(record); };
  }

private:
  const std::chrono::steady_clock::duration m_realPeriod;
};

TEST_F(DiscoveryClientTest, ProbesEveryNetworkAtOnceThenEveryTwoSeconds) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  useTheRealProbePeriod();
  DiscoveryPeer peer;
  ClientHandle client({"ZVISS"});
  DiscoveryLog log;
  // Taken before the callback is set, because setting it is what starts the probing.
  const double start = steadySeconds();
  client.listen(log);
  // Three probes from each network give two gaps to measure for each.
  const auto& seen = peer.datagramsUntil(
      [](const auto& all) {
        return hasProbesFrom(all, "127.0.0.1", 3) && hasProbesFrom(all, vethAddress, 3);
      },
      3 * onePeriod);
  client.silence();

  struct Network {
    std::string source;
    std::string broadcast;
  };
  for (const Network& network : {Network{"127.0.0.1", "127.255.255.255"},
                                 Network{vethAddress, "198.51.100.255"}}) {
    SCOPED_TRACE(network.source);
    const std::vector<PeerDatagram> probes = probesFrom(seen, network.source);
    ASSERT_GE(probes.size(), 3u);
    // The limit lies below the real period of 2 s, so a client that waited one period before its
    // first probe would fail.
    EXPECT_LT(probes[0].time - start, 1.5) << "the first probe goes out at once";
    for (size_t index = 0; index < probes.size(); ++index) {
      EXPECT_EQ(probes[index].destination, network.broadcast);
      // Every probe of one network comes from the one socket bound to it.
      EXPECT_EQ(probes[index].sourcePort, probes[0].sourcePort);
      if (index > 0) {
        // Probes at 10.0, 12.1 and 14.0 s give gaps of 2.1 and 1.9 s, well inside the limits. Gaps
        // of the short period, 0.2 s, would miss the lower one.
        const double gap = probes[index].time - probes[index - 1].time;
        EXPECT_GT(gap, 1.0);
        EXPECT_LT(gap, 5.0);
      }
    }
  }
  // Nothing but probes, and only from the two networks.
  for (const PeerDatagram& datagram : seen) {
    EXPECT_EQ(datagram.data, discoveryProbe);
    EXPECT_TRUE(datagram.source == "127.0.0.1" || datagram.source == vethAddress)
        << datagram.source;
  }
}

TEST_F(DiscoveryClientTest, AcceptsOnlyAReplyEqualToAnId) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  // The peer answers each probe in this order, so the ignored replies are
  // handled before the accepted one.
  const std::vector<uint16_t> ports = peer.respond({
      {"Zorvan#ZVISS!"},
      {"Zorvan#OTHER"},
      {"Zorvan#ZVISS" + std::string(30, 'x')},
      {"Zorvan#ZVISSZVISSZVISSZVISSZVISS"},
      {"ZVISS"},
      {"Zorvan#ZVISS"},
  });
  ClientHandle client({"ZVISS"});
  DiscoveryLog log;
  client.listen(log);
  ASSERT_TRUE(log.waitUntil([](const auto& events) { return countState(events, stateAlive) > 0; },
                            3 * onePeriod));
  client.silence();
  // The answers are told apart by their ports, which respond returns in the order of the list, so
  // ports.back() belongs to the exact reply. Had the client accepted "Zorvan#OTHER", a second port
  // would be in the set. Repeated events of the one server collapse into a single entry.
  std::set<uint16_t> reported;
  for (const DiscoveryEvent& event : log.events()) {
    // Events carry the name without the prefix that the reply has on the wire.
    EXPECT_EQ(event.name, "ZVISS");
    reported.insert(event.port);
  }
  EXPECT_EQ(reported, std::set<uint16_t>{ports.back()});
}

TEST_F(DiscoveryClientTest, ReportsNewThenAliveOnceThenNothingWhileTheServerAnswers) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  const uint16_t port = peer.respond({{"Zorvan#ZVISS"}}).front();
  // The name that gets no answer stands first, so the name in the event has to come from the id
  // that matched and not simply from the head of the list.
  ClientHandle client({"OTHER", "ZVISS"});
  DiscoveryLog log;
  client.listen(log);
  // Four probe periods.
  peer.datagramsUntil([](const auto& all) { return hasProbesFrom(all, "127.0.0.1", 5); },
                      5 * onePeriod);
  client.silence();
  // The loopback network's answers; the veth network's come from another
  // address and make a second server.
  std::vector<uint32_t> states;
  for (const DiscoveryEvent& event : log.events()) {
    if (event.address != "127.0.0.1")
      continue;
    EXPECT_EQ(event.name, "ZVISS");
    EXPECT_EQ(event.port, port);
    states.push_back(event.state);
  }
  // Comparing the whole sequence catches a second alive event for a later answer as well as a
  // missing or late new one.
  EXPECT_EQ(states, (std::vector<uint32_t>{stateNew, stateAlive}));
}

TEST_F(DiscoveryClientTest, AServerIsItsAddressAndPort) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  // Two servers on one host, and one of them reached through both networks:
  // it answers both probes from the same address and port.
  const std::vector<uint16_t> ports =
      peer.respond({{"Zorvan#ZVISS", vethAddress}, {"Zorvan#ZVISS", vethAddress}});
  ClientHandle client({"ZVISS"});
  DiscoveryLog log;
  client.listen(log);
  peer.datagramsUntil([](const auto& all) { return hasProbesFrom(all, "127.0.0.1", 3); },
                      4 * onePeriod);
  client.silence();
  const std::vector<PeerDatagram> probes = peer.datagramsAfter(0ms);
  // The wait above looks at loopback only. Without probes from the veth network too, no server
  // would have been reached twice and the check below would prove less than it should.
  ASSERT_GE(probesFrom(probes, vethAddress).size(), 2u) << "both networks were probed";
  // A multiset keeps duplicates. If a server reached through two networks were reported new once
  // for each, its port would be in here twice and the comparison would fail, while a set would
  // hide it.
  std::multiset<uint16_t> newPorts;
  for (const DiscoveryEvent& event : log.events()) {
    EXPECT_EQ(event.address, vethAddress);
    if (event.state == stateNew)
      newPorts.insert(event.port);
  }
  EXPECT_EQ(newPorts, (std::multiset<uint16_t>{ports[0], ports[1]}));
}

TEST_F(DiscoveryClientTest, AnAddressAddedDuringTheRunIsProbedWithinOnePeriod) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  ClientHandle client({"ZVISS"});
  DiscoveryLog log;
  client.listen(log);
  // A first probe shows that the cycle is running before the address is added, so the new address
  // has to be picked up by a later step and not by the opening one.
  peer.datagramsUntil([](const auto& all) { return hasProbesFrom(all, vethAddress, 1); },
                      onePeriod);
  m_network->addAddress("zv0", "198.51.100.20/24");
  ZORVAN_SKIP_UNLESS_ISOLATED();
  const double added = steadySeconds();
  const auto& seen = peer.datagramsUntil(
      [](const auto& all) { return hasProbesFrom(all, "198.51.100.20", 1); }, onePeriod);
  client.silence();
  const std::vector<PeerDatagram> probes = probesFrom(seen, "198.51.100.20");
  ASSERT_FALSE(probes.empty());
  // The new address lies in the same /24 as the one already there, so both probe the same
  // broadcast address and only the source tells them apart.
  EXPECT_EQ(probes[0].destination, "198.51.100.255");
  // Twenty short periods, which leaves room for a slow machine.
  EXPECT_LT(probes[0].time - added, 4.0);
}

TEST_F(DiscoveryClientTest, SettingNullReturnsAcknowledgedAndEndsProbesAndCallbacks) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  peer.respond({{"Zorvan#ZVISS"}});
  auto client = makeClient();
  DiscoveryLog log;
  client->setCallback(into(log));
  ASSERT_TRUE(log.waitForCount(1, onePeriod));
  client->setCallback({});
  // The state is already stopped and not merely stopping, because a removal from outside the
  // callback waits for the cycle to acknowledge it.
  EXPECT_EQ(client->state(), DiscoveryClient::stopped);
  const double stopped = steadySeconds();
  // Counted after the removal has returned, so a callback that still ran during the quiet period
  // would show as a larger number.
  const size_t calls = log.events().size();
  expectNothingSentAfter(peer, stopped);
  EXPECT_EQ(log.events().size(), calls);
}

TEST_F(DiscoveryClientTest, ReplacingTheCallbackAgesKnownServers) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  const uint16_t port = peer.respond({{"Zorvan#ZVISS"}}).front();
  auto client = makeClient([] {
    // Loopback only, so that there is one server.
    return std::vector<InterfaceAddress>{{0x7F000001, 0xFF000000}};
  });
  DiscoveryLog first;
  client->setCallback(into(first));
  ASSERT_TRUE(first.waitUntil([](const auto& events) { return countState(events, stateAlive) > 0; },
                              2 * onePeriod));
  // Once a probe goes unanswered, every earlier reply has long been handled:
  // the next evaluation after the replacement comes before any reply.
  peer.respond({});
  // The total so far; one probe beyond it must have reached the peer after it fell silent.
  const size_t probes = probesFrom(peer.datagramsAfter(0ms), "127.0.0.1").size();
  peer.datagramsUntil(
      [probes](const auto& all) { return probesFrom(all, "127.0.0.1").size() > probes; },
      onePeriod);
  DiscoveryLog second;
  client->setCallback(into(second));
  // The peer stays silent until the new callback has heard the known server
  // go stale, so no reply can refresh it first on a slow machine.
  ASSERT_TRUE(second.waitForCount(1, 3 * onePeriod));
  // The reply comes from the same address and port as before. Any other port would be a server the
  // client does not know, and the second event would be new instead of alive.
  peer.respond({{"Zorvan#ZVISS", "127.0.0.1", port}});
  ASSERT_TRUE(second.waitForCount(2, 3 * onePeriod));
  client->setCallback({});
  const std::vector<DiscoveryEvent> events = second.events();
  // The client keeps its known servers when the callback is replaced. Had it dropped them, the
  // silent peer would have left the second log empty and the wait for one event would have failed.
  EXPECT_EQ(events[0].state, stateStale);
  EXPECT_EQ(events[1].state, stateAlive);
  EXPECT_EQ(countState(events, stateNew), 0u);
}

TEST_F(DiscoveryClientTest, ACallbackThatRemovesItselfWaitsTheBoundThenTheCycleStops) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  peer.respond({{"Zorvan#ZVISS"}});
  auto client = makeClient();
  std::atomic<int> calls{0};
  std::atomic<int32_t> stateAfter{-1};
  Gate removed;
  client->setCallback([&](const zorvan_nw_discovery_record*) {
    // Only the first call removes the callback. A later one would still be counted and fail the
    // check for a single call at the end.
    if (calls.fetch_add(1) > 0)
      return;
    // The cycle cannot acknowledge while this callback holds the strand.
    client->setCallback({});
    // The state is read inside the callback, because it can move on to stopped as soon as the
    // callback returns.
    stateAfter.store(client->state());
    removed.open();
  });
  ASSERT_TRUE(removed.waitFor(onePeriod));
  // The removal came back to the callback before the cycle could acknowledge it, hence stopping.
  // Once the callback has returned, the cycle can finish, and after the quiet period the state
  // must be stopped.
  EXPECT_EQ(stateAfter.load(), DiscoveryClient::stopping);
  const double stopped = steadySeconds();
  expectNothingSentAfter(peer, stopped);
  EXPECT_EQ(client->state(), DiscoveryClient::stopped);
  EXPECT_EQ(calls.load(), 1);
}

// Serves as the user pointer, since the C interface takes a plain function and a lambda converts
// to one only without captures. The client is filled in before the callback is set and not changed
// afterwards; calls is atomic because the callback and the test both use it.
struct SelfDelete {
  zorvan_nw_discovery_client* client = nullptr;
  std::atomic<int> calls{0};
  Gate deleted;
};

TEST_F(DiscoveryClientTest, ACallbackMayDeleteItsOwnClient) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  peer.respond({{"Zorvan#ZVISS"}});
  SelfDelete context;
  ClientHandle client({"ZVISS"});
  // The callback will delete the client, so the handle is taken away from ClientHandle, whose
  // destructor would otherwise delete it again.
  context.client = client.release();
  ASSERT_EQ(zorvan_nw_discovery_client_set_callback(
                context.client,
                [](void* user, const zorvan_nw_discovery_record*) {
                  auto* self = static_cast<SelfDelete*>(user);
                  // fetch_add returns the count before the addition, so only the first call sees 0
                  // and deletes. A further call must not use the deleted client; it is merely
                  // counted and found by the last check.
                  if (self->calls.fetch_add(1) == 0) {
                    EXPECT_EQ(zorvan_nw_discovery_client_delete(self->client),
                              ZORVAN_NW_STATUS_SUCCESS);
                    self->deleted.open();
                  }
                },
                &context),
            ZORVAN_NW_STATUS_SUCCESS);
  ASSERT_TRUE(context.deleted.waitFor(onePeriod));
  const double deleted = steadySeconds();
  expectNothingSentAfter(peer, deleted);
  EXPECT_EQ(context.calls.load(), 1);
}

TEST_F(DiscoveryClientTest, DeleteWithTheCallbackSetStopsProbingAndCallbacks) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  peer.respond({{"Zorvan#ZVISS"}});
  ClientHandle client({"ZVISS"});
  DiscoveryLog log;
  client.listen(log);
  ASSERT_TRUE(log.waitForCount(1, onePeriod));
  // The callback is left in place on purpose: the deletion itself has to end the probing and the
  // calls. The log outlives this, so a late call would be recorded and change the count.
  ASSERT_EQ(zorvan_nw_discovery_client_delete(client.release()), ZORVAN_NW_STATUS_SUCCESS);
  const double deleted = steadySeconds();
  const size_t calls = log.events().size();
  expectNothingSentAfter(peer, deleted);
  EXPECT_EQ(log.events().size(), calls);
}

TEST_F(DiscoveryClientTest, AStopDuringARunningStepIsAcknowledgedAndAStartRightAfterProbes) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  // A timer armed after the step must expire after the stop's bounded wait.
  useTheRealProbePeriod();
  DiscoveryPeer peer;
  Gate listing;
  Gate release;
  std::atomic<int> lists{0};
  // The lister runs within a step of the cycle, so blocking its first call keeps that step open
  // while the stop is requested. Later calls pass straight through, which the restart relies on.
  auto client = makeClient([&] {
    if (lists.fetch_add(1) == 0) {
      listing.open();
      release.wait();
    }
    return Zorvan::Nw::getInterfaceAddresses();
  });
  DiscoveryLog log;
  client->setCallback(into(log));
  ASSERT_TRUE(listing.waitFor(onePeriod));
  // The removal blocks until the cycle acknowledges it, which cannot happen while the step is
  // held. It needs its own thread so that this one can release the step.
  std::thread stopper([&] { client->setCallback({}); });
  // The step may be released only after the stop has been requested; otherwise it could end first
  // and the stop would meet no running step.
  while (client->state() != DiscoveryClient::stopping)
    std::this_thread::yield();
  // The step goes on well into the stop's bounded wait, so that a timer armed
  // only after it would expire after that wait.
  std::this_thread::sleep_for(1s);
  release.open();
  stopper.join();
  // The running step ended within the stop's wait and the stop was acknowledged, so the state must
  // not be left at stopping.
  EXPECT_EQ(client->state(), DiscoveryClient::stopped);

  // The number of loopback probes received so far is also the index of the first one after the
  // restart: with two earlier probes, that is probes[2].
  const size_t before = probesFrom(peer.datagramsAfter(0ms), "127.0.0.1").size();
  const double restarted = steadySeconds();
  client->setCallback(into(log));
  const auto& seen = peer.datagramsUntil(
      [before](const auto& all) { return probesFrom(all, "127.0.0.1").size() > before; },
      onePeriod);
  client->setCallback({});
  const std::vector<PeerDatagram> probes = probesFrom(seen, "127.0.0.1");
  ASSERT_GT(probes.size(), before);
  EXPECT_LT(probes[before].time - restarted, 1.5) << "the restart probes at once";
}

TEST_F(DiscoveryClientTest, AnInterfaceThatCannotBePreparedIsSkipped) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  // Addresses and netmasks hold the first octet in the highest byte, so 0x7F000001 is 127.0.0.1.
  // The two unusable entries come first, so a client that gave up at the first failure would never
  // reach the good ones.
  auto client = makeClient([] {
    return std::vector<InterfaceAddress>{
        {0xC6336407, 0xFF00FF00},  // 198.51.100.7, netmask not contiguous
        {0xCB007101, 0xFFFFFF00},  // 203.0.113.1, on no interface: bind fails
        {0x7F000001, 0xFF000000},  // 127.0.0.1/8
        {0xC6336407, 0xFFFFFF00},  // 198.51.100.7/24
    };
  });
  DiscoveryLog log;
  client->setCallback(into(log));
  // Two probes from each good network show that the bad entries do not end the cycle after its
  // first step.
  const auto& seen = peer.datagramsUntil(
      [](const auto& all) {
        return hasProbesFrom(all, "127.0.0.1", 2) && hasProbesFrom(all, vethAddress, 2);
      },
      3 * onePeriod);
  client->setCallback({});
  EXPECT_EQ(client->state(), DiscoveryClient::stopped);
  EXPECT_GE(probesFrom(seen, "127.0.0.1").size(), 2u);
  EXPECT_GE(probesFrom(seen, vethAddress).size(), 2u);
}

TEST_F(DiscoveryClientTest, OurClientFindsOurServer) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  zorvan_nw_discovery_server* server = nullptr;
  ASSERT_EQ(zorvan_nw_discovery_server_new("ZVISS", discoveryPort, &server),
            ZORVAN_NW_STATUS_SUCCESS);
  ClientHandle client({"ZVISS"});
  DiscoveryLog log;
  client.listen(log);
  const bool found = log.waitUntil(
      [](const auto& events) { return countState(events, stateNew) > 0; }, onePeriod);
  client.silence();
  // The server is deleted before found is asserted, because a failed ASSERT returns from the test
  // at once and would leave the server running.
  EXPECT_EQ(zorvan_nw_discovery_server_delete(server), ZORVAN_NW_STATUS_SUCCESS);
  ASSERT_TRUE(found);
  const DiscoveryEvent event = log.events().front();
  EXPECT_EQ(event.name, "ZVISS");
  EXPECT_EQ(event.port, discoveryPort);
  // Both networks reach the server, and either reply may arrive first.
  EXPECT_TRUE(event.address == "127.0.0.1" || event.address == vethAddress) << event.address;
}

TEST(DiscoveryClientInterface, NameAndStatusTable) {
  const char* one[] = {"ZVISS", nullptr};
  zorvan_nw_discovery_client* client = nullptr;
  // Before zorvan_nw_init this status takes precedence over the checks of the arguments: a null
  // handle gives it here, but gives INVALID_HANDLE further down, once the library is initialized.
  EXPECT_EQ(zorvan_nw_discovery_client_new(one, &client), ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(zorvan_nw_discovery_client_set_callback(nullptr, nullptr, nullptr),
            ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(zorvan_nw_discovery_client_delete(nullptr), ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED);

  zorvan_nw_init();
  // The limit is 29 bytes with the 7-byte prefix: 22 + 7 = 29 is accepted, 23 + 7 = 30 is not. A
  // name that already has the prefix gets no second one, or its 29 bytes would grow to 36 and
  // fail. The table keeps pointers into these strings, so they must outlive it unchanged.
  const std::string name22(22, 'a');
  const std::string prefixed29 = "Zorvan#" + std::string(22, 'b');
  const std::string name23(23, 'c');
  struct Case {
    const char* what;
    std::vector<const char*> names;
    zorvan_nw_status status;
  };
  const Case cases[] = {
      {"22 bytes make 29 with the prefix", {name22.c_str()}, ZORVAN_NW_STATUS_SUCCESS},
      {"29 bytes already prefixed", {prefixed29.c_str()}, ZORVAN_NW_STATUS_SUCCESS},
      {"30 bytes with the prefix", {name23.c_str()}, ZORVAN_NW_STATUS_STRING_LENGTH_ERROR},
      {"30 bytes after a good name", {"ZVISS", name23.c_str()}, ZORVAN_NW_STATUS_STRING_LENGTH_ERROR},
      {"duplicates are kept", {"ZVISS", "ZVISS"}, ZORVAN_NW_STATUS_SUCCESS},
      {"empty name", {""}, ZORVAN_NW_STATUS_SUCCESS},
      {"no name at all", {}, ZORVAN_NW_STATUS_UNKNOWN_ERROR},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // The rows leave out the closing null pointer, so a copy receives it. The row without names
    // thus passes a list holding only that null pointer, which is a different error from passing
    // no list at all, tested after the loop.
    std::vector<const char*> names = row.names;
    names.push_back(nullptr);
    // Cleared for each row, so that the check below sees what this call stored and not the handle
    // of an earlier row, which is already deleted.
    client = nullptr;
    EXPECT_EQ(zorvan_nw_discovery_client_new(names.data(), &client), row.status);
    EXPECT_EQ(client != nullptr, row.status == ZORVAN_NW_STATUS_SUCCESS);
    if (client != nullptr) {
      EXPECT_EQ(zorvan_nw_discovery_client_delete(client), ZORVAN_NW_STATUS_SUCCESS);
    }
  }
  client = nullptr;
  EXPECT_EQ(zorvan_nw_discovery_client_new(nullptr, &client), ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(zorvan_nw_discovery_client_new(one, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(client, nullptr);
  EXPECT_EQ(zorvan_nw_discovery_client_set_callback(nullptr, nullptr, nullptr),
            ZORVAN_NW_STATUS_INVALID_HANDLE);
  EXPECT_EQ(zorvan_nw_discovery_client_delete(nullptr), ZORVAN_NW_STATUS_INVALID_HANDLE);
  // A new client is idle: deleting it needs no callback to be removed.
  ASSERT_EQ(zorvan_nw_discovery_client_new(one, &client), ZORVAN_NW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_nw_discovery_client_set_callback(client, nullptr, nullptr),
            ZORVAN_NW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_nw_discovery_client_delete(client), ZORVAN_NW_STATUS_SUCCESS);
  zorvan_nw_fini();
}

}  // namespace
