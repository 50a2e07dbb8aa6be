// The set-up's own time limit in real time: a server that accepts and then
// says nothing is given up after 30 s.
#include "client_support.h"

#include <gtest/gtest.h>

using namespace Zorvan::Test;

namespace {

using ClientSetupLimitTest = ClientWorldTest;

TEST_F(ClientSetupLimitTest, SilentServerIsGivenUpWithATimeOut) {
  PythonPeer peer;
  ClientOutcome outcome;
  const uint16_t port = peer.listen();
  peer.post("accept");
  const std::string host = "plain.test:" + std::to_string(port);
  ASSERT_EQ(zorvan_nw_client_connect(host.c_str(), 0, ClientOutcome::onStatus, nullptr, &outcome,
                                     &outcome.connection, &outcome.client),
            0);
  peer.reply();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome.waitStatus(std::chrono::seconds(120)), ZORVAN_NW_STATUS_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(29));
  EXPECT_EQ(peer.command("closed 60"), "eof");
}

}  // namespace
