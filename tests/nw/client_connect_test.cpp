// How a client finds and reaches its server inside a private namespace:
// host texts against the test's hosts file and name server, the walk over
// several addresses, the preamble, and cancel and release at each stage.
#include "client_support.h"

#include "setup/client_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;

namespace {

using ClientConnectTest = ClientWorldTest;

zorvan_nw_status connectPlain(const std::string& host, ClientOutcome& outcome) {
  return zorvan_nw_client_connect(host.c_str(), 0, ClientOutcome::onStatus, nullptr, &outcome,
                                  &outcome.connection, &outcome.client);
}

TEST_F(ClientConnectTest, HostTextsReachTheirPortOrFailAsResolutionOrConnect) {
  struct Case {
    const char* host;
    const char* listenAt;  // "ADDRESS PORT" the peer listens on, or nullptr
    zorvan_nw_status status;
  };
  const Case cases[] = {
      {"", "127.0.0.1 5450", 0},
      {"plain.test", "127.0.0.1 5450", 0},
      {"plain.test:6000", "127.0.0.1 6000", 0},
      {":6000", "127.0.0.1 6000", 0},
      // Only 127.0.0.1 of the three addresses accepts.
      {"three.test:7000", "127.0.0.1 7000", 0},
      {"plain.test:", nullptr, ZORVAN_NW_STATUS_ASYNC_CONNECT_FAILED},
      // A numeric address is taken as it stands, as the resolver would give it.
      {"127.0.0.1:6000", "127.0.0.1 6000", 0},
      {"127.0.0.1:", nullptr, ZORVAN_NW_STATUS_ASYNC_CONNECT_FAILED},
      {"127.0.0.1:x", nullptr, ZORVAN_NW_STATUS_NAME_NOT_RESOLVED},
      {"a:b:c", nullptr, ZORVAN_NW_STATUS_NAME_NOT_RESOLVED},
      {"::1", nullptr, ZORVAN_NW_STATUS_NAME_NOT_RESOLVED},
      {"unknown.test", nullptr, ZORVAN_NW_STATUS_NAME_NOT_RESOLVED},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.host);
    PythonPeer peer;
    ClientOutcome outcome;
    if (test.listenAt != nullptr) {
      peer.command(std::string("listenat ") + test.listenAt);
      peer.post("accept");
    }
    ASSERT_EQ(connectPlain(test.host, outcome), 0);
    if (test.listenAt != nullptr) {
      EXPECT_EQ(peer.reply(), "accepted");
      peer.command("send 3 0xD0 0 0 -");
    }
    EXPECT_EQ(outcome.waitStatus(), test.status);
    EXPECT_EQ(outcome.connection != nullptr, test.status == 0);
    EXPECT_EQ(outcome.statuses().size(), 1u);
  }
  // The unknown name was asked of the test's own name server.
  bool asked = false;
  while (auto query = m_names->nextQuery(std::chrono::milliseconds(100)))
    asked = asked || *query == "unknown.test";
  EXPECT_TRUE(asked);
}

TEST_F(ClientConnectTest, PreambleGoesVerbatimBeforeTheSetUpAndAnEmptyOneIsNotWritten) {
  for (const std::string& preamble : {std::string("PRE\0AMBLE", 9), std::string()}) {
    PythonPeer peer;
    ClientOutcome outcome;
    const uint16_t port = peer.listen();
    peer.post("accept");
    const std::string host = "plain.test:" + std::to_string(port);
    ASSERT_EQ(zorvan_nw_client_connect_cloud_client(
                  host.c_str(), preamble.empty() ? nullptr : preamble.data(), preamble.size(),
                  ClientOutcome::onStatus, nullptr, &outcome, &outcome.connection,
                  &outcome.client),
              0);
    peer.reply();
    if (!preamble.empty()) {
      EXPECT_EQ(peer.command("recvraw 9"), "raw 50524500414d424c45");
    }
    EXPECT_EQ(peer.command("drain 0.2"), "drained 0");
    // The cloud client asks for TLS, which this server does not offer.
    peer.command("send 3 0xD0 0 0 -");
    EXPECT_EQ(outcome.waitStatus(), ZORVAN_NW_STATUS_TLS_ERROR);
  }
}

TEST_F(ClientConnectTest, CancelWhileResolvingOrConnectingEndsTheAttemptWithoutAReport) {
  ClientOutcome resolving;
  ClientOutcome connecting;
  PythonPeer clogged;
  {
    m_names->swallowQueries(true);
    ASSERT_EQ(connectPlain("slow.test", resolving), 0);
    ASSERT_EQ(m_names->nextQuery(), "slow.test");
    EXPECT_EQ(zorvan_nw_client_cancel(resolving.client), 0);
    EXPECT_EQ(zorvan_nw_client_cancel(resolving.client), ZORVAN_NW_STATUS_UNSUCCESSFUL);
  }
  {
    // A listener whose backlog is full drops the connect's SYN, so the
    // connect stays pending.
    clogged.command("listenat 127.0.0.1 7100 0");
    clogged.command("clog 3");
    ASSERT_EQ(connectPlain("127.0.0.1:7100", connecting), 0);
    ASSERT_TRUE(eventually([&] { return connecting.client->client->state() == ClientState::Connecting; }));
    EXPECT_EQ(zorvan_nw_client_cancel(connecting.client), 0);
    EXPECT_EQ(zorvan_nw_client_cancel(connecting.client), ZORVAN_NW_STATUS_UNSUCCESSFUL);
  }
  zorvan_nw_client_release(resolving.client);
  zorvan_nw_client_release(connecting.client);
  resolving.client = connecting.client = nullptr;
  // Finishing the library waits for the lookup and every completion: none
  // of them may report.
  zorvan_nw_fini();
  EXPECT_TRUE(resolving.statuses().empty());
  EXPECT_TRUE(connecting.statuses().empty());
  zorvan_nw_init();
}

TEST_F(ClientConnectTest, ReleaseBeforeTheEndStillGivesTheReportAndTheConnection) {
  PythonPeer peer;
  ClientOutcome outcome;
  const uint16_t port = peer.listen();
  peer.post("accept");
  ASSERT_EQ(connectPlain("plain.test:" + std::to_string(port), outcome), 0);
  EXPECT_EQ(zorvan_nw_client_release(outcome.client), 0);
  outcome.client = nullptr;
  peer.reply();
  peer.command("send 3 0xD0 0 0 -");
  EXPECT_EQ(outcome.waitStatus(), 0);
  EXPECT_NE(outcome.connection, nullptr);
}

// The status callback may run on an I/O thread before the connect call has
// returned; the caller's client handle is already there for it to use. The
// test synchronises only with the callback's end, never with the handle's
// write, so that ThreadSanitizer sees a handle written only after the
// attempt began.
struct HandleAtStatus {
  zorvan_nw_connection* connection = nullptr;
  zorvan_nw_client* client = nullptr;
  std::atomic<zorvan_nw_client*> seen{nullptr};
  std::atomic<int> status{1};
  std::atomic<bool> called{false};

  static void onStatus(void* user, zorvan_nw_status status) {
    auto* self = static_cast<HandleAtStatus*>(user);
    self->seen.store(self->client, std::memory_order_relaxed);
    self->status.store(status, std::memory_order_relaxed);
    // Released, so that the round's end (and the record's destruction)
    // comes after the callback; the handle itself stays unsynchronised.
    self->called.store(true, std::memory_order_release);
  }
};

TEST_F(ClientConnectTest, TheClientHandleIsWrittenBeforeTheStatusCallbackCanRun) {
  // One record per round, none reused: the callbacks are not waited for in
  // a way that orders them before the next round.
  std::vector<std::unique_ptr<HandleAtStatus>> outcomes;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    HandleAtStatus& outcome = *outcomes.emplace_back(std::make_unique<HandleAtStatus>());
    // Nothing listens there: the attempt fails at once.
    ASSERT_EQ(zorvan_nw_client_connect("127.0.0.1:1", 0, HandleAtStatus::onStatus, nullptr,
                                       &outcome, &outcome.connection, &outcome.client),
              0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!outcome.called.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::yield();
    ASSERT_TRUE(outcome.called.load());
    EXPECT_EQ(outcome.status.load(), ZORVAN_NW_STATUS_ASYNC_CONNECT_FAILED);
    EXPECT_NE(outcome.seen.load(), nullptr);
    EXPECT_EQ(outcome.seen.load(), outcome.client);
    zorvan_nw_client_release(outcome.client);
  }
}

}  // namespace
