// The keep-alive in real time, with its own ten-second period: slow, so it
// carries a label and runs apart.
#include "connection_support.h"

#include "nwpeer/fault_proxy.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

TEST(ConnectionKeepAliveTest, SilentPeerIsDroppedBetweenTenAndTwentySeconds) {
  NwLibrary library;
  PythonPeer peer;
  const uint16_t port = peer.listen();
  peer.post("accept");
  FaultProxy proxy(port);
  auto connection = std::make_shared<ClientConnection>(connectLoopback(proxy.port()), false);
  peer.reply();
  EventRecorder recorder;
  recorder.attach(*connection);
  connection->start();
  peer.command("recv");
  proxy.blackHole();
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(recorder.waitFor(1, 40s));
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(elapsed, 9s);
  EXPECT_LE(elapsed, 24s);
  connection->setEventCallback(nullptr);
  connection->stop();
}

}  // namespace
