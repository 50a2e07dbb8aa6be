#include "busy_load.h"
#include "hw/server_reconnector.h"
#include "hw/zviss_fixture.h"
#include "instrument_server.h"
#include "network/connect_stage_hook.h"
#include "network/connect_workers.h"
#include "nwpeer/silent_listener.h"
#include "nwpeer/unanswered_port.h"
#include "support/gate.h"
#include "support/handler_hold.h"
#include "support/recorder.h"
#include "support/threads.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using Zorvan::Simulators::InstrumentServer;

namespace {

class ServerRules : public ZvissFixture {
protected:
  void TearDown() override {
    zorvan_hw_network_servers_set_callback_added(nullptr, nullptr);
    m_simulated.reset();
    ZvissFixture::TearDown();
  }

  // A step that deadlocks cannot be recovered: name it and end the program.
  static void finishesOrDies(const char* step, const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      std::fprintf(stderr, "hung: %s\n", step);
      std::_Exit(1);
    }
    done.get();
  }

  std::unique_ptr<InstrumentServer> m_simulated;
};

struct Reentry {
  std::string url;
  uint32_t countSeen = 0;
  uint32_t foundByUrl = 0;
};

// Called while the list adds the server: every list operation must work
// from here, so the list's lock is not held around the callback.
void reenterList(void* data, uint32_t handle) {
  auto* reentry = static_cast<Reentry*>(data);
  reentry->countSeen = zorvan_hw_network_servers_get_count();
  reentry->foundByUrl = zorvan_hw_network_servers_get_by_url(reentry->url.c_str(), 64);
  zorvan_hw_object_close(reentry->foundByUrl);
  zorvan_hw_network_servers_remove(reentry->url.c_str(), 64, 1);
  zorvan_hw_object_close(handle);
  // Clears itself from inside its own call.
  zorvan_hw_network_servers_set_callback_added(nullptr, nullptr);
}

void reenterOnRemoval(void* data, uint32_t event, uint32_t) {
  if (event == 1)
    static_cast<std::atomic<int>*>(data)->store(
        static_cast<int>(zorvan_hw_network_servers_get_count()) + 100);
}

TEST_F(ServerRules, TheListLockIsNotHeldAroundCallbacksOrServerCalls) {
  Reentry reentry{.url = "192.0.2.9:5450"};
  zorvan_hw_network_servers_set_callback_added(&reenterList, &reentry);
  finishesOrDies("adding with a callback that uses the list", [&] {
    EXPECT_EQ(zorvan_hw_network_servers_add(reentry.url.c_str(), 64, nullptr), 1);
  });
  EXPECT_EQ(reentry.countSeen, 1u);
  EXPECT_NE(reentry.foundByUrl, 0u);
  EXPECT_EQ(zorvan_hw_network_servers_get_count(), 0u) << "removed from inside the callback";

  // Event 1 runs while the server is marked removed, before the list lets
  // it go: the list is usable from there too.
  uint32_t handle = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(reentry.url.c_str(), 64, &handle), 1);
  std::atomic<int> seen{0};
  zorvan_hw_object_set_event_callback(handle, &reenterOnRemoval, &seen);
  finishesOrDies("removing with an event callback that uses the list",
                 [&] { EXPECT_EQ(zorvan_hw_server_remove(handle, 1), 1); });
  EXPECT_GE(seen.load(), 100);
  zorvan_hw_object_close(handle);
}

// A connect that the peer never answers (its full accept queue drops the
// SYN) is still pending at fini: fini cancels it, and no connect thread is
// left waiting for a report that the stopped network library would never
// give.
TEST_F(ServerRules, FiniCancelsAConnectStillPending) {
  const UnansweredPort unanswered;
  const std::string where = "127.0.0.1:" + std::to_string(unanswered.port());
  uint32_t handle = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &handle), 1);
  ASSERT_EQ(zorvan_hw_server_connect(handle, 1), 1);
  ASSERT_TRUE(eventually([&] { return unanswered.hasPendingConnect(); }))
      << "the connect never began";
  EXPECT_EQ(zorvan_hw_server_get_status(handle), 1u);
  zorvan_hw_object_close(handle);
  finishesOrDies("fini with a connect pending", [] { zorvan_hw_fini(); });
  m_initialised = false;
  finishesOrDies("the connect thread after fini",
                 [] { AbstractZVIPServer::waitForConnectThreads(); });
}

TEST_F(ServerRules, QueriesRunWhileTheConnectionComesAndGoes) {
  m_simulated = std::make_unique<InstrumentServer>("127.0.0.1", 0);
  const std::string where = "127.0.0.1:" + std::to_string(m_simulated->port());
  uint32_t handle = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &handle), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> addresses{0};
  std::thread reader([&] {
    char text[64];
    while (!stop.load()) {
      if (zorvan_hw_server_get_ip_address(handle, text, sizeof text) != 0)
        ++addresses;
      zorvan_hw_server_get_name(handle, text, sizeof text);
      zorvan_hw_server_get_ip_port(handle);
    }
  });
  for (int round = 0; round < 15; ++round) {
    ASSERT_EQ(zorvan_hw_server_connect(handle, 0), 1) << "round " << round;
    if (round % 2 == 0)
      ASSERT_EQ(zorvan_hw_server_disconnect(handle, 1), 1);
    else {
      // The peer ends it: the connection goes on an I/O thread.
      m_simulated->closeConnections();
      ASSERT_TRUE(eventually([&] { return zorvan_hw_server_get_status(handle) == 0; }));
    }
  }
  stop = true;
  reader.join();
  zorvan_hw_object_close(handle);
}

TEST_F(ServerRules, RemovingWhileThePeerClosesTheConnection) {
  m_simulated = std::make_unique<InstrumentServer>("127.0.0.1", 0);
  const std::string where = "127.0.0.1:" + std::to_string(m_simulated->port());
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, nullptr), 1);
    const uint32_t handle = zorvan_hw_network_servers_get_by_url(where.c_str(), 64);
    ASSERT_EQ(zorvan_hw_server_connect(handle, 0), 1);
    std::thread closer([&] { m_simulated->closeConnections(); });
    EXPECT_EQ(zorvan_hw_network_servers_remove(where.c_str(), 64, 1), 1);
    closer.join();
    EXPECT_EQ(zorvan_hw_network_servers_get_count(), 0u);
    ASSERT_TRUE(eventually([&] { return zorvan_hw_server_get_status(handle) == 0; }));
    zorvan_hw_object_close(handle);
  }
}

// A disconnect may meet a background connect anywhere along its way: before
// the connection is made, while it is stored, while the set-up begins. Every
// attempt must end with state 0 and its connection closed, and nothing may
// touch a connection the disconnect has taken.
TEST_F(ServerRules, DisconnectsMeetingBackgroundConnectsAnywhere) {
  SilentListener listener;
  const std::string where = "127.0.0.1:" + std::to_string(listener.port());
  uint32_t handle = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &handle), 1);
  std::mt19937 random(74);
  std::uniform_int_distribution<int> pause(0, 400);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    ASSERT_EQ(zorvan_hw_server_connect(handle, 1), 1) << "attempt " << attempt;
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    // The silent peer never completes the set-up, so every attempt is still
    // connecting here.
    ASSERT_EQ(zorvan_hw_server_disconnect(handle, 1), 1) << "attempt " << attempt;
    ASSERT_EQ(zorvan_hw_server_get_status(handle), 0u) << "attempt " << attempt;
  }
  zorvan_hw_object_close(handle);
  ASSERT_EQ(zorvan_hw_network_servers_remove(where.c_str(), 64, 1), 1);
  AbstractZVIPServer::waitForConnectThreads();
  EXPECT_GT(listener.acceptedCount(), 0u) << "no attempt ever got as far as a connection";
  EXPECT_TRUE(eventually([&] { return listener.openCount() == 0; }))
      << listener.openCount() << " connections left open";
}

// How long an asynchronous connect or the end of a given-up attempt may take
// on a loaded machine: far below the connect bound of 30 s that an attempt
// whose disconnect was lost waits for.
constexpr auto kPrompt = std::chrono::seconds(10);

// Runs an asynchronous connect; false when it did not start or did not
// return promptly.
::testing::AssertionResult connectsInBackgroundPromptly(uint32_t handle) {
  const auto start = std::chrono::steady_clock::now();
  const uint8_t started = zorvan_hw_server_connect(handle, 1);
  const auto took = std::chrono::steady_clock::now() - start;
  if (started != 1)
    return ::testing::AssertionFailure() << "the connect did not start";
  if (took > kPrompt)
    return ::testing::AssertionFailure()
           << "the connect returned after "
           << std::chrono::duration<double>(took).count() << " s";
  return ::testing::AssertionSuccess();
}

// Where along a background connect's way the disconnect comes.
enum class DisconnectAt { Started, Begun, WaitingForTheNetwork };

std::string stageName(const testing::TestParamInfo<DisconnectAt>& info) {
  switch (info.param) {
    case DisconnectAt::Started: return "AsSoonAsItStarted";
    case DisconnectAt::Begun: return "AsItsThreadBegins";
    case DisconnectAt::WaitingForTheNetwork: return "WhileItWaitsForTheNetwork";
  }
  return "";
}

class DisconnectDuringAConnect : public ServerRules,
                                 public testing::WithParamInterface<DisconnectAt> {
protected:
  void TearDown() override {
    Network::setConnectStageHookForTests({});
    ServerRules::TearDown();
  }
};

// A disconnect at any moment of a background connect to a peer that answers
// no connect ends the attempt: the next asynchronous connect returns at
// once, and no attempt is left waiting for the network.
TEST_P(DisconnectDuringAConnect, EndsTheAttemptAndTheNextConnectReturnsAtOnce) {
  const UnansweredPort unanswered;
  const std::string where = "127.0.0.1:" + std::to_string(unanswered.port());
  uint32_t handle = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &handle), 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HandlerHold begun;
    if (GetParam() == DisconnectAt::Begun) {
      Network::setConnectStageHookForTests([point = begun.point()](Network::ConnectStage stage) {
        if (stage == Network::ConnectStage::Begun)
          point->stopHere();
      });
    }
    ASSERT_TRUE(connectsInBackgroundPromptly(handle));
    if (GetParam() == DisconnectAt::Begun) {
      ASSERT_TRUE(begun.waitReached()) << "the attempt's thread never began";
    }
    if (GetParam() == DisconnectAt::WaitingForTheNetwork) {
      ASSERT_TRUE(eventually([&] { return unanswered.hasPendingConnect(); }))
          << "the connect never reached the network";
    }
    EXPECT_EQ(zorvan_hw_server_disconnect(handle, 1), 1);
    Network::setConnectStageHookForTests({});
    begun.release();
    EXPECT_EQ(zorvan_hw_server_get_status(handle), 0u);
    EXPECT_EQ(zorvan_hw_server_get_last_error(handle), 1u);
  }
  // The last attempt reaches the network afresh, and its disconnect ends it
  // too; no attempt of the rounds before still waits.
  ASSERT_TRUE(connectsInBackgroundPromptly(handle));
  EXPECT_TRUE(eventually([&] { return unanswered.hasPendingConnect(); }))
      << "the new attempt never reached the network";
  EXPECT_EQ(zorvan_hw_server_disconnect(handle, 1), 1);
  EXPECT_TRUE(eventually([&] { return !unanswered.hasPendingConnect(); }, kPrompt))
      << unanswered.pendingConnects() << " attempts still wait for the network";
  zorvan_hw_object_close(handle);
}

INSTANTIATE_TEST_SUITE_P(Stages, DisconnectDuringAConnect,
                         testing::Values(DisconnectAt::Started, DisconnectAt::Begun,
                                         DisconnectAt::WaitingForTheNetwork),
                         stageName);

// A caller that connects in the background and removes the server at once,
// round after round: each removal ends its attempt, so no connect thread is
// left busy with it and no attempt waits for the network. How many threads
// the rounds start tells nothing: on a loaded machine a removed attempt's
// thread may wait for a CPU before it parks, and the next round starts
// another; one whose attempt was left waiting stays busy for the connect
// bound.
TEST_F(ServerRules, ConnectAndRemoveRoundsHoldNoConnectThreadForLong) {
  const UnansweredPort unanswered;
  const std::string where = "127.0.0.1:" + std::to_string(unanswered.port());
  constexpr int kRounds = 48;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    uint32_t handle = 0;
    ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &handle), 1);
    ASSERT_TRUE(connectsInBackgroundPromptly(handle));
    ASSERT_EQ(zorvan_hw_server_remove(handle, 1), 1);
    zorvan_hw_object_close(handle);
  }
  size_t busy = 0;
  const bool idle = eventually(
      [&] {
        busy = Network::busyConnectJobs();
        return busy == 0;
      },
      kPrompt);
  EXPECT_TRUE(idle) << busy << " connect threads still busy " << kPrompt.count()
      << " s after the rounds: removed attempts were left waiting";
  EXPECT_TRUE(eventually([&] { return !unanswered.hasPendingConnect(); }, kPrompt))
      << unanswered.pendingConnects() << " attempts still wait for the network";
}

// A peer that accepts the connection and hangs up: the set-up fails on the
// network library's thread, which disconnects while the caller waits. The
// failed connect returns once the server is back in state 0, not while it
// still reads 3 (disconnecting), however the threads are scheduled.
TEST_F(ServerRules, AFailedConnectReturnsWithTheServerDisconnected) {
  for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
    SCOPED_TRACE(delay.count());
    const SilentListener hangingUp(delay);
    const std::string where = "127.0.0.1:" + std::to_string(hangingUp.port());
    uint32_t handle = 0;
    ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &handle), 1);
    // A thread woken by the network library then waits for a CPU.
    const Bench::BusyLoad load;
    int disconnecting = 0;
    for (int round = 0; round < 25; ++round) {
      EXPECT_EQ(zorvan_hw_server_connect(handle, 0), 0);
      disconnecting += zorvan_hw_server_get_status(handle) == 3 ? 1 : 0;
      EXPECT_EQ(zorvan_hw_server_get_last_error(handle), 1u);
    }
    EXPECT_EQ(disconnecting, 0) << "failed connects returned in state 3";
    ASSERT_EQ(zorvan_hw_server_remove(handle, 1), 1);
    zorvan_hw_object_close(handle);
  }
}

// Against a peer that accepts and hangs up, the server's callback reconnects
// synchronously as the server is back in state 0. The hang-up disconnects on
// a network thread, whose events wait for the callback that the reconnect
// runs in: the reconnect returns as its attempt fails, and the disconnect
// goes on to state 0 once the callback has returned, its events in order.
TEST_F(ServerRules, AConnectInsideTheServersCallbackReturnsAsItsAttemptFails) {
  const SilentListener hangingUp(std::chrono::milliseconds(50));
  const std::string where = "127.0.0.1:" + std::to_string(hangingUp.port());
  Reconnector reconnector;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &reconnector.handle), 1);
  zorvan_hw_object_set_event_callback(reconnector.handle, &reconnectWhenDisconnected,
                                      &reconnector);
  ASSERT_EQ(zorvan_hw_server_connect(reconnector.handle, 1), 1);
  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // A reconnect stuck in the library holds a network thread that the
    // teardown would wait for.
    if (!reconnector.reconnects.waitForCount(round))
      endOnDeadlock("reconnect " + std::to_string(round) +
                    " inside the server's callback did not return within 15 s");
    const Reconnector::Reconnect reconnect = reconnector.reconnects.values().at(round - 1);
    EXPECT_EQ(reconnect.result, 0);
    EXPECT_EQ(reconnect.lastError, 1u);
    EXPECT_LT(reconnect.took, kReconnectFails)
        << "the reconnect returned after " << reconnect.took.count() << " s";
  }
  // Connecting, disconnecting, disconnected: for the first attempt and for
  // each reconnect.
  const std::vector<uint32_t> expected{1, 3, 0, 1, 3, 0, 1, 3, 0};
  EXPECT_TRUE(reconnector.states.waitForCount(expected.size()))
      << reconnector.states.values().size() << " events 8 came";
  EXPECT_TRUE(eventually([&] { return zorvan_hw_server_get_status(reconnector.handle) == 0; }))
      << "state " << zorvan_hw_server_get_status(reconnector.handle);
  EXPECT_EQ(reconnector.states.values(), expected);
  zorvan_hw_object_set_event_callback(reconnector.handle, nullptr, nullptr);
  ASSERT_EQ(zorvan_hw_server_remove(reconnector.handle, 1), 1);
  zorvan_hw_object_close(reconnector.handle);
}

// The peer hangs up while the first attempt's thread is held after sending
// its set-up, and the disconnect that gives the attempt up tells state 3
// while the attempt looks whether it was given up. The attempt must leave
// its connection to that disconnect: were it to end the connection itself,
// it would wait, holding the server's connect, for the delivery that runs
// the disconnect, whose callback then reconnects and waits for that connect.
TEST_F(ServerRules, AnAttemptGivenUpAfterItsSetUpLeavesItsConnectionToTheDisconnect) {
  const SilentListener hangingUp(std::chrono::milliseconds(50));
  const std::string where = "127.0.0.1:" + std::to_string(hangingUp.port());
  struct Held {
    Reconnector reconnector{.reconnectsLeft = 1};
    Gate setUpSent;
    Gate release;
    std::atomic<bool> holding{true};
    std::atomic<bool> waitedForTheAttempt{false};
  } held;
  Network::setConnectStageHookForTests([&held](Network::ConnectStage stage) {
    if (stage != Network::ConnectStage::SetUp || !held.holding.exchange(false))
      return;
    held.setUpSent.open();
    held.release.waitFor(std::chrono::seconds(20));
  });
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &held.reconnector.handle), 1);
  zorvan_hw_object_set_event_callback(
      held.reconnector.handle,
      [](void* data, uint32_t event, uint32_t value) {
        auto* self = static_cast<Held*>(data);
        const uint32_t handle = self->reconnector.handle;
        if (event == 8 && zorvan_hw_server_get_status(handle) == 3 &&
            !self->waitedForTheAttempt.exchange(true)) {
          // The attempt goes on, and either ends its connection or returns.
          self->release.open();
          eventually([&] {
            return zorvan_hw_server_get_ip_port(handle) == 0 || Network::busyConnectJobs() == 0;
          }, std::chrono::seconds(10));
        }
        reconnectWhenDisconnected(&self->reconnector, event, value);
      },
      &held);
  ASSERT_EQ(zorvan_hw_server_connect(held.reconnector.handle, 1), 1);
  ASSERT_TRUE(held.setUpSent.waitFor(std::chrono::seconds(20))) << "the set-up was never sent";
  if (!held.reconnector.reconnects.waitForCount(1))
    endOnDeadlock("the reconnect inside the server's callback did not return within 15 s");
  const Reconnector::Reconnect reconnect = held.reconnector.reconnects.values().front();
  EXPECT_EQ(reconnect.result, 0);
  EXPECT_LT(reconnect.took, kReconnectFails)
      << "the reconnect returned after " << reconnect.took.count() << " s";
  EXPECT_TRUE(eventually([&] { return zorvan_hw_server_get_status(held.reconnector.handle) == 0; }));
  zorvan_hw_object_set_event_callback(held.reconnector.handle, nullptr, nullptr);
  ASSERT_EQ(zorvan_hw_server_remove(held.reconnector.handle, 1), 1);
  zorvan_hw_object_close(held.reconnector.handle);
}

// The callback reconnects in the background twice in one call, against a
// port that refuses: the first attempt fails on its own thread, whose event
// waits for the callback to return, and the second connect starts without
// waiting for that attempt's thread.
TEST_F(ServerRules, ABackgroundConnectInsideTheServersCallbackWaitsForNoEarlierAttempt) {
  Reconnector reconnector{.asynchronous = 1};
  ASSERT_EQ(zorvan_hw_network_servers_add("127.0.0.1:1", 64, &reconnector.handle), 1);
  zorvan_hw_object_set_event_callback(
      reconnector.handle,
      [](void* data, uint32_t event, uint32_t value) {
        auto* reconnector = static_cast<Reconnector*>(data);
        const bool first = reconnector->reconnects.values().empty();
        reconnectWhenDisconnected(data, event, value);
        if (!first || reconnector->reconnects.values().size() != 1)
          return;
        // Once the first attempt has failed, its thread waits to tell it.
        if (eventually([&] { return zorvan_hw_server_get_status(reconnector->handle) == 0; }))
          reconnector->reconnect();
      },
      &reconnector);
  expectReturnsWithin(
      std::chrono::seconds(15),
      [&] { EXPECT_EQ(zorvan_hw_server_connect(reconnector.handle, 0), 0); },
      "a connect whose callback connects in the background twice");
  const std::vector<Reconnector::Reconnect> reconnects = reconnector.reconnects.values();
  ASSERT_EQ(reconnects.size(), 2u) << "the first background attempt did not fail in time";
  for (const Reconnector::Reconnect& reconnect : reconnects) {
    EXPECT_EQ(reconnect.result, 1);
    EXPECT_LT(reconnect.took, kReconnectFails)
        << "the connect returned after " << reconnect.took.count() << " s";
  }
  // Connecting and disconnected for the caller's attempt and each of the two
  // in the background.
  EXPECT_TRUE(reconnector.states.waitForCount(6))
      << reconnector.states.values().size() << " events 8 came";
  EXPECT_TRUE(eventually([&] { return zorvan_hw_server_get_status(reconnector.handle) == 0; }));
  zorvan_hw_object_set_event_callback(reconnector.handle, nullptr, nullptr);
  ASSERT_EQ(zorvan_hw_server_remove(reconnector.handle, 1), 1);
  zorvan_hw_object_close(reconnector.handle);
}

}  // namespace
