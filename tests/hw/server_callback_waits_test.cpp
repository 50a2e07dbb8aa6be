// Server events reach the caller on the network library's two threads, and
// a caller's callback there may call into the library and wait: for a
// reconnect, for an open. However many callbacks wait at once, the network
// goes on without them: each call returns as its own work ends, other
// servers' instruments go on measuring, and once nobody waits the network
// runs on its two threads again. The first two callbacks meet before they
// call, so that both network threads are held at once in every run.

#include "hw/remote_scope_fixture.h"
#include "hw/server_reconnector.h"
#include "instrument_server.h"
#include "nwpeer/silent_listener.h"
#include "support/meeting.h"
#include "support/recorder.h"
#include "support/threads.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// What a call inside a callback is timed against: a call waiting for a
// network thread that other callbacks hold returns only at the bound of
// 30 s, while one the network serves returns well before half of it, also
// on a loaded machine.
constexpr auto kServedCall = std::chrono::seconds(15);

std::string peerUrl(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

class ServerCallbackWaits : public RemoteScopeFixture {
protected:
  void TearDown() override {
    for (const uint32_t server : m_servers) {
      zorvan_hw_object_set_event_callback(server, nullptr, nullptr);
      zorvan_hw_server_remove(server, 1);
      zorvan_hw_object_close(server);
    }
    m_servers.clear();
    RemoteScopeFixture::TearDown();
  }

  uint32_t addServer(const std::string& url) {
    uint32_t handle = 0;
    EXPECT_EQ(zorvan_hw_network_servers_add(url.c_str(), 64, &handle), 1) << url;
    m_servers.push_back(handle);
    return handle;
  }

  // Once every callback has returned, the network runs on its own two
  // threads again, its stand-ins gone.
  static size_t networkThreads() {
    return threadsNamed("nw-iocontext-0") + threadsNamed("nw-iocontext-1") +
           threadsNamed("nw-stand-in");
  }
  static void expectOnlyTheNetworksOwnThreads() {
    EXPECT_TRUE(eventually([] { return networkThreads() == 2; }))
        << networkThreads() << " network threads still run";
  }

  std::vector<uint32_t> m_servers;
};

class SeveralServers : public ServerCallbackWaits,
                       public testing::WithParamInterface<size_t> {};

// Each server's peer accepts and hangs up after 50 ms; each server's
// callback reconnects synchronously whenever its server is back in state 0,
// twice. Every reconnect returns as its own attempt fails, and each
// server's events come in their order.
TEST_P(SeveralServers, ReconnectsInsideTheirCallbacksReturnAsTheirAttemptsEnd) {
  const size_t count = GetParam();
  Meeting meeting(2);
  std::vector<std::unique_ptr<SilentListener>> peers;
  std::vector<std::unique_ptr<Reconnector>> reconnectors;
  for (size_t index = 0; index < count; ++index) {
    peers.push_back(std::make_unique<SilentListener>(std::chrono::milliseconds(50)));
    auto reconnector = std::make_unique<Reconnector>();
    reconnector->meeting = &meeting;
    reconnector->handle = addServer(peerUrl(peers.back()->port()));
    zorvan_hw_object_set_event_callback(reconnector->handle, &reconnectWhenDisconnected,
                                        reconnector.get());
    reconnectors.push_back(std::move(reconnector));
  }
  for (const auto& reconnector : reconnectors)
    ASSERT_EQ(zorvan_hw_server_connect(reconnector->handle, 1), 1);
  for (size_t index = 0; index < count; ++index) {
    Reconnector& reconnector = *reconnectors[index];
    SCOPED_TRACE("server " + std::to_string(index));
    // A reconnect stuck in the library holds a network thread that the
    // teardown would wait for.
    if (!reconnector.reconnects.waitForCount(2)) {
      std::string states;
      for (const uint32_t state : reconnector.states.values())
        states += " " + std::to_string(state);
      endOnDeadlock("server " + std::to_string(index) + ": " +
                    std::to_string(reconnector.reconnects.values().size()) +
                    " of 2 reconnects inside its callback returned within 15 s; events 8 found" +
                    states + ", state now " +
                    std::to_string(zorvan_hw_server_get_status(reconnector.handle)));
    }
    EXPECT_FALSE(reconnector.missedMeeting);
    for (const Reconnector::Reconnect& reconnect : reconnector.reconnects.values()) {
      EXPECT_EQ(reconnect.result, 0);
      EXPECT_EQ(reconnect.lastError, 1u);
      EXPECT_LT(reconnect.took, kServedCall)
          << "the reconnect returned after " << reconnect.took.count() << " s";
    }
  }
  const std::vector<uint32_t> expected{1, 3, 0, 1, 3, 0, 1, 3, 0};
  for (const auto& reconnector : reconnectors) {
    EXPECT_TRUE(reconnector->states.waitForCount(expected.size()));
    EXPECT_TRUE(eventually([&] { return zorvan_hw_server_get_status(reconnector->handle) == 0; }));
    EXPECT_EQ(reconnector->states.values(), expected);
    zorvan_hw_object_set_event_callback(reconnector->handle, nullptr, nullptr);
  }
  expectOnlyTheNetworksOwnThreads();
}

// What a callback that opens its server's oscilloscope as the server
// connects saw.
struct OpenOnConnect {
  struct Open {
    std::chrono::duration<double> took;
    uint32_t scope = 0;
    std::string status;
  };

  uint32_t server = 0;
  uint32_t serial = 0;
  Meeting* meeting = nullptr;
  bool missedMeeting = false;
  // Past the meeting, the listing and an open that waits out the bound of
  // 30 s, which the check of its time then reports.
  Recorder<Open> opens{std::chrono::seconds(90)};

  static void onEvent(void* data, uint32_t event, uint32_t) {
    auto* self = static_cast<OpenOnConnect*>(data);
    if (event != 8 || zorvan_hw_server_get_status(self->server) != 2 ||
        !self->opens.values().empty())
      return;
    if (!self->meeting->arriveAndWait(std::chrono::seconds(20)))
      self->missedMeeting = true;
    uint32_t scope = 0;
    auto start = std::chrono::steady_clock::now();
    // The item is listed as the server's list is read, which the connect
    // waits for; the open itself is what is timed.
    if (eventually([&] { return zorvan_hw_devicelist_get_item_by_serial_number(self->serial) != 0; },
                   kServedCall)) {
      const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(self->serial);
      start = std::chrono::steady_clock::now();
      scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
      zorvan_hw_object_close(item);
    }
    self->opens.add({.took = std::chrono::steady_clock::now() - start,
                     .scope = scope,
                     .status = zorvan_hw_get_last_status_str()});
  }
};

// Servers connecting at once, each callback opening its server's scope as
// the server reaches state 2: every open succeeds, in about the time one
// takes alone.
TEST_P(SeveralServers, OpensInsideTheirCallbacksSucceedAsTheServersConnect) {
  const size_t count = GetParam();
  Meeting meeting(2);
  std::vector<std::unique_ptr<Simulators::InstrumentServer>> simulated;
  std::vector<std::unique_ptr<OpenOnConnect>> callers;
  for (size_t index = 0; index < count; ++index) {
    simulated.push_back(std::make_unique<Simulators::InstrumentServer>("127.0.0.1", 0));
    auto caller = std::make_unique<OpenOnConnect>();
    caller->serial = simulated.back()->addInstrument(kKxf);
    ASSERT_NE(caller->serial, 0u);
    caller->meeting = &meeting;
    caller->server = addServer(peerUrl(simulated.back()->port()));
    zorvan_hw_object_set_event_callback(caller->server, &OpenOnConnect::onEvent, caller.get());
    callers.push_back(std::move(caller));
  }
  for (const auto& caller : callers)
    ASSERT_EQ(zorvan_hw_server_connect(caller->server, 1), 1);
  for (size_t index = 0; index < count; ++index) {
    OpenOnConnect& caller = *callers[index];
    SCOPED_TRACE("server " + std::to_string(index));
    if (!caller.opens.waitForCount(1))
      endOnDeadlock("server " + std::to_string(index) +
                    ": the open inside its callback did not return within 90 s");
    EXPECT_FALSE(caller.missedMeeting);
    const OpenOnConnect::Open open = caller.opens.values().front();
    remember(open.scope);
    EXPECT_NE(open.scope, 0u) << open.status;
    EXPECT_LT(open.took, kServedCall) << "the open returned after " << open.took.count() << " s";
    zorvan_hw_object_set_event_callback(caller.server, nullptr, nullptr);
  }
  // The threads the opens started are named after what they do, not after
  // the network thread they began on. A thread names itself as it begins,
  // which may come after the call that started it has returned.
  EXPECT_TRUE(eventually([] {
    return threadsNamed("nw-iocontext-0") == 1 && threadsNamed("nw-iocontext-1") == 1;
  })) << threadsNamed("nw-iocontext-0") << " and " << threadsNamed("nw-iocontext-1")
      << " threads carry the network threads' names";
  for (const uint32_t scope : m_handles)
    zorvan_hw_object_close(scope);
  m_handles.clear();
  expectOnlyTheNetworksOwnThreads();
}

INSTANTIATE_TEST_SUITE_P(AtOnce, SeveralServers, testing::Values(2, 4, 8),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::to_string(info.param) + "Servers";
                         });

// A callback whose server hangs up connects another server, whose peer
// accepts and never answers: the connect waits until it is given up. Two
// such callbacks hold both network threads for as long as the test lets
// them, while a third server's oscilloscope measures block after block.
TEST_F(ServerCallbackWaits, AnotherServersInstrumentMeasuresWhileTwoCallbacksWait) {
  const uint32_t scope = open(shareRemote(kKxf));
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  configureBlock(scope, 1000);
  struct Waiter {
    uint32_t trigger = 0;
    uint32_t silent = 0;
    Meeting* meeting = nullptr;
    bool missedMeeting = false;
    Recorder<uint8_t> connects{std::chrono::seconds(20)};
  };
  Meeting meeting(2);
  Waiter waiters[2];
  // A peer of each kind per server: the list keys its servers by URL.
  const SilentListener hangingUp[2] = {SilentListener(std::chrono::milliseconds(50)),
                                       SilentListener(std::chrono::milliseconds(50))};
  const SilentListener neverAnswering[2];
  for (size_t index = 0; index < 2; ++index) {
    Waiter& waiter = waiters[index];
    waiter.meeting = &meeting;
    waiter.trigger = addServer(peerUrl(hangingUp[index].port()));
    waiter.silent = addServer(peerUrl(neverAnswering[index].port()));
    zorvan_hw_object_set_event_callback(
        waiter.trigger,
        [](void* data, uint32_t event, uint32_t) {
          auto* self = static_cast<Waiter*>(data);
          if (event != 8 || zorvan_hw_server_get_status(self->trigger) != 0 ||
              !self->connects.values().empty())
            return;
          if (!self->meeting->arriveAndWait(std::chrono::seconds(20)))
            self->missedMeeting = true;
          self->connects.add(zorvan_hw_server_connect(self->silent, 0));
        },
        &waiter);
  }
  std::atomic<int> removals{0};
  zorvan_hw_object_set_event_callback(
      scope,
      [](void* data, uint32_t event, uint32_t) {
        if (event == 1)
          ++*static_cast<std::atomic<int>*>(data);
      },
      &removals);
  for (const Waiter& waiter : waiters)
    ASSERT_EQ(zorvan_hw_server_connect(waiter.trigger, 1), 1);
  ASSERT_TRUE(eventually([&] {
    return zorvan_hw_server_get_status(waiters[0].silent) == 1 &&
           zorvan_hw_server_get_status(waiters[1].silent) == 1;
  })) << "the callbacks did not connect";
  // Each block well within the connects' bound of 30 s, which would free
  // the network threads the callbacks hold.
  for (int block = 0; block < 10; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    const std::optional<double> took =
        measureOneBlock(scope, std::chrono::seconds(10), "while two callbacks wait");
    ASSERT_TRUE(took);
    ASSERT_LT(*took, 10.0) << "the block took " << *took << " s";
  }
  for (size_t index = 0; index < 2; ++index) {
    EXPECT_EQ(zorvan_hw_server_get_status(waiters[index].silent), 1u)
        << "a callback stopped waiting";
    EXPECT_TRUE(eventually([&] { return neverAnswering[index].acceptedCount() == 1; }))
        << "a callback's connect did not reach its peer";
  }
  // Ends the waits: each connect fails.
  for (const Waiter& waiter : waiters)
    zorvan_hw_server_disconnect(waiter.silent, 1);
  for (Waiter& waiter : waiters) {
    if (!waiter.connects.waitForCount(1))
      endOnDeadlock("a connect inside a callback did not end with its disconnect");
    EXPECT_EQ(waiter.connects.values().front(), 0);
    EXPECT_FALSE(waiter.missedMeeting);
    zorvan_hw_object_set_event_callback(waiter.trigger, nullptr, nullptr);
  }
  EXPECT_EQ(removals.load(), 0) << "the measuring scope was removed";
  EXPECT_FALSE(zorvan_hw_object_is_removed(scope));
  zorvan_hw_object_set_event_callback(scope, nullptr, nullptr);
  expectOnlyTheNetworksOwnThreads();
}

}  // namespace
