// The client role of the set-up exchange against the Python message peer,
// byte for byte: the plain ready event, refusals, the switch to TLS asked by
// the server, the failures that end a set-up, legacy connections, the time
// limit, and the running connection handed to the caller.
#include "client_support.h"

#include "setup/client.h"
#include "setup/client_handle.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;

namespace {

using ClientSetupTest = ClientWorldTest;

// The peer listening and the library's attempt accepted.
struct Attempt {
  PythonPeer peer;
  ClientOutcome outcome;
  uint16_t port = 0;

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  zorvan_nw_status connect(int tls) {
    port = peer.listen();
    peer.post("accept");
    EXPECT_EQ(zorvan_nw_client_connect(host().c_str(), tls, ClientOutcome::onStatus,
                                       ClientOutcome::onVerify, &outcome, &outcome.connection,
                                       &outcome.client),
              0);
    return peer.reply() == "accepted" ? 0 : -1;
  }
  // What the peer reads next: "COMMAND FLAGS ERROR ID LENGTH".
  std::string next() {
    const std::vector<std::string> w = words(peer.command("recv"));
    return w[1] + " " + w[2] + " " + w[4] + " " + w[5] + " " + w[6];
  }
};

TEST_F(ClientSetupTest, PlainReadyEventGivesARunningConnectionStoredBeforeTheReport) {
  Attempt a;
  ASSERT_EQ(a.connect(0), 0);
  // Nothing comes from the client before the set-up ends.
  EXPECT_EQ(a.peer.command("drain 0.2"), "drained 0");
  a.peer.command("send 3 0xD0 0 0 -");
  ASSERT_EQ(a.outcome.waitStatus(), 0);
  ASSERT_NE(a.outcome.connection, nullptr);
  EXPECT_EQ(a.outcome.connectionAtStatus, a.outcome.connection);
  // The first message of the running connection is its host-name event.
  EXPECT_EQ(a.next().substr(0, 5), "5 208");
  // The peer sent one 16-byte message (the ready event) and read one.
  const std::vector<std::string> counts = words(a.peer.command("counts"));
  EXPECT_EQ(counts[1], "1");
  EXPECT_EQ(counts[3] + " " + counts[4], "1 16");
  // After the report the attempt can no longer be cancelled, and the
  // connection goes on working.
  EXPECT_EQ(zorvan_nw_client_cancel(a.outcome.client), ZORVAN_NW_STATUS_UNSUCCESSFUL);
  zorvan_nw_message* message = nullptr;
  zorvan_nw_message_new_event(700, 2, "hi", &message);
  EXPECT_EQ(zorvan_nw_connection_send_message(a.outcome.connection, message), 0);
  zorvan_nw_message_delete(message);
  EXPECT_EQ(a.next(), "700 208 0 0 2");
  EXPECT_EQ(a.outcome.statuses().size(), 1u);
}

TEST_F(ClientSetupTest, RequestsOtherThanStartTlsAreRefusedAndTheSetUpReadsOn) {
  Attempt a;
  ASSERT_EQ(a.connect(0), 0);
  a.peer.command("send 2 0x50 0 77 -");
  EXPECT_EQ(a.next(), "2 145 3 77 0");
  // The refused request's data is read away, however large.
  a.peer.command("sendfill 9 0x50 78 3000000 65536");
  EXPECT_EQ(a.next(), "9 145 3 78 0");
  // A ready event with data and the error flag is a ready event.
  a.peer.command("send 3 0xD1 5 0 01020304");
  EXPECT_EQ(a.outcome.waitStatus(), 0);
  EXPECT_NE(a.outcome.connection, nullptr);
}

TEST_F(ClientSetupTest, StartTlsIsAnsweredInPlainThenTheServerDecides) {
  const TestCertificates& certificates = TestCertificates::get();
  Attempt a;
  ASSERT_EQ(a.connect(0), 0);  // the client did not ask for TLS
  a.peer.command("send 4 0x50 0 9 -");
  // The response arrives in plain before any TLS byte.
  EXPECT_EQ(a.next(), "4 144 0 9 0");
  EXPECT_EQ(a.peer.command("starttls " + certificates.path("ip-chain.pem") + " " +
                           certificates.path("ip.key")),
            "tls -");  // and its hello names no server
  a.peer.command("send 3 0xD0 0 0 -");
  ASSERT_EQ(a.outcome.waitStatus(), 0);
  EXPECT_EQ(a.next().substr(0, 1), "5");  // over TLS now
}

struct SetupEnding {
  const char* name;
  int tls;
  std::vector<std::string> peer;  // what the peer does after the accept
  zorvan_nw_status status;
};

TEST_F(ClientSetupTest, EveryOtherEndReportsOnceAndClosesTheConnection) {
  const SetupEnding endings[] = {
      {"TLS asked, plain server", 2, {"send 3 0xD0 0 0 -"}, ZORVAN_NW_STATUS_TLS_ERROR},
      {"peer closes", 0, {"close"}, ZORVAN_NW_STATUS_UNKNOWN_ERROR},
      {"response during set-up", 0, {"send 4 0x90 0 1 -"}, ZORVAN_NW_STATUS_UNKNOWN_ERROR},
      {"other event", 0, {"send 7 0xD0 0 0 -"}, ZORVAN_NW_STATUS_UNKNOWN_ERROR},
      {"header over the limit", 0, {"sendraw 03000000d000000000000000" "01000010"},
       ZORVAN_NW_STATUS_UNKNOWN_ERROR},
  };
  for (const SetupEnding& ending : endings) {
    SCOPED_TRACE(ending.name);
    Attempt a;
    ASSERT_EQ(a.connect(ending.tls), 0);
    for (const std::string& line : ending.peer)
      a.peer.command(line);
    EXPECT_EQ(a.outcome.waitStatus(), ending.status);
    EXPECT_EQ(a.outcome.connection, nullptr);
    if (ending.peer.front() != "close") {
      EXPECT_EQ(a.peer.command("closed 60"), "eof");
    }
    EXPECT_EQ(a.outcome.statuses().size(), 1u);
  }
}

TEST_F(ClientSetupTest, SecondStartTlsAfterTheSwitchFailsTheSetUp) {
  const TestCertificates& certificates = TestCertificates::get();
  Attempt a;
  ASSERT_EQ(a.connect(1), 0);
  a.peer.command("send 4 0x50 0 9 -");
  EXPECT_EQ(a.next(), "4 144 0 9 0");
  a.peer.command("starttls " + certificates.path("ip-chain.pem") + " " + certificates.path("ip.key"));
  a.peer.command("send 4 0x50 0 10 -");
  EXPECT_EQ(a.outcome.waitStatus(), ZORVAN_NW_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(a.outcome.connection, nullptr);
}

TEST_F(ClientSetupTest, LegacyConnectionsRunWithoutAnySetUpByte) {
  Attempt a;
  a.port = a.peer.listen();
  a.peer.post("accept");
  ASSERT_EQ(zorvan_nw_client_connect_legacy(a.host().c_str(), ClientOutcome::onStatus, &a.outcome,
                                            &a.outcome.connection, &a.outcome.client),
            0);
  a.peer.reply();
  ASSERT_EQ(a.outcome.waitStatus(), 0);
  ASSERT_NE(a.outcome.connection, nullptr);
  EXPECT_EQ(a.next().substr(0, 2), "5 ");  // the announcement comes first
  // A ready event now reaches the running connection, which ignores it.
  a.peer.command("send 3 0xD0 0 0 -");
  a.peer.command("send 0 0x50 0 5 -");  // the legacy probe is answered
  EXPECT_EQ(a.next(), "0 144 0 5 0");
}

// Time limit of the set-up shortened for the test and restored after it.
struct ShortClientSetupLimit {
  ShortClientSetupLimit() { Client::setSetupTimeLimit(std::chrono::milliseconds(500)); }
  ~ShortClientSetupLimit() { Client::setSetupTimeLimit(std::chrono::seconds(30)); }
};

TEST_F(ClientSetupTest, SilentOrStallingPeersEndWithATimeOut) {
  ShortClientSetupLimit limit;
  {
    Attempt silent;
    ASSERT_EQ(silent.connect(0), 0);
    EXPECT_EQ(silent.outcome.waitStatus(), ZORVAN_NW_STATUS_TIMEOUT);
    EXPECT_EQ(silent.peer.command("closed 60"), "eof");
  }
  {
    Attempt stalling;
    ASSERT_EQ(stalling.connect(1), 0);
    stalling.peer.command("send 4 0x50 0 9 -");
    EXPECT_EQ(stalling.next(), "4 144 0 9 0");
    // The client's hello is never answered.
    EXPECT_EQ(stalling.outcome.waitStatus(), ZORVAN_NW_STATUS_TIMEOUT);
    EXPECT_EQ(stalling.outcome.connection, nullptr);
    EXPECT_EQ(stalling.outcome.statuses().size(), 1u);
  }
}

}  // namespace

namespace {

// The peer resets the connection right behind its ready event: whether the
// read or the making of the connection meets the reset, exactly one report
// comes, and a connection only with status 0.
TEST_F(ClientSetupTest, PeerGoneAroundTheReadyEventStillGetsExactlyOneReport) {
  for (int round = 0; round < 5; ++round) {
    Attempt a;
    ASSERT_EQ(a.connect(0), 0);
    // Only once the client has seen its connect: a reset before that is a
    // failed connect.
    ASSERT_TRUE(eventually([&] { return a.outcome.client->client->state() == ClientState::Connected; }));
    a.peer.command("sendraw 03000000d00000000000000000000000");
    a.peer.command("rst");
    const auto status = a.outcome.waitStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(*status == 0 || *status == ZORVAN_NW_STATUS_UNKNOWN_ERROR) << *status;
    EXPECT_EQ(a.outcome.connection != nullptr, *status == 0);
    EXPECT_EQ(a.outcome.statuses().size(), 1u);
  }
}

}  // namespace
