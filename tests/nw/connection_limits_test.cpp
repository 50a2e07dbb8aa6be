// What a peer can make a connection hold: a peer that asks without reading
// ends its connection once the answers queued for it reach the limit, in
// either role; an application send to a peer that does not read is refused
// while the limit is held, and goes again once the peer reads.
#include "connection_support.h"

#include "support/isolated_network.h"

#include "messaging/connection_limits.h"
#include "messaging/internal_command.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kQueueLimit = 256 << 10;
// A request of the message format: type 1 in bits 6-7, priority 1 in bits 4-5.
constexpr int kRequestFlags = 0x50;

// Each test in a network namespace of its own whose sockets buffer little,
// so that a peer that does not read is felt after a few thousand messages
// instead of megabytes; the send queue limit of a test, the default
// restored after it.
class ConnectionLimitsTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    m_network = std::make_unique<IsolatedNetwork>();
    if (const std::string why = m_network->whyNotIsolated(); !why.empty())
      GTEST_SKIP() << why;
    m_network->run("echo 4096 16384 65536 > /proc/sys/net/ipv4/tcp_rmem && "
                   "echo 4096 16384 65536 > /proc/sys/net/ipv4/tcp_wmem");
    ConnectionLimits::setSendQueueBytes(kQueueLimit);
    m_library.emplace();
  }
  void TearDown() override {
    m_library.reset();
    ConnectionLimits::setSendQueueBytes(ConnectionLimits::defaultSendQueueBytes);
    m_network.reset();
  }

  std::unique_ptr<IsolatedNetwork> m_network;
  std::optional<NwLibrary> m_library;
};

// The library's connection to a Python peer, as a server (true) or a client.
std::shared_ptr<Connection> connectToPeer(PythonPeer& peer, bool server) {
  if (server)
    return connectServer(peer, "limits");
  return connectClient(peer, false);
}

TEST_P(ConnectionLimitsTest, APeerAskingWithoutReadingEndsItsConnection) {
  PythonPeer peer;
  std::shared_ptr<Connection> connection = connectToPeer(peer, GetParam());
  // Like every application: a closed connection is let go, which resets it.
  std::mutex mutex;
  std::condition_variable closedChanged;
  bool closed = false;
  uint64_t heldAtClose = 0;
  connection->setEventCallback([&](int32_t kind, zorvan_nw_message* handle) {
    delete handle;
    if (kind != Connection::connectionClosed)
      return;
    std::lock_guard lock(mutex);
    heldAtClose = connection->sendQueue().heldCost();
    closed = true;
    closedChanged.notify_all();
  });
  ASSERT_EQ(connection->start(), 0);

  // Far more pings than the limit holds answers for, however much the two
  // socket buffers take in first.
  peer.post("flood " + std::to_string(InternalCommand::ping) + " " +
            std::to_string(kRequestFlags) + " 4000000 60");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(closedChanged.wait_for(lock, 90s, [&] { return closed; }))
        << "the connection went on queueing answers for a peer that never reads";
    EXPECT_LE(heldAtClose, kQueueLimit);
  }
  connection->setEventCallback({});
  connection->stop();
  connection.reset();
  const std::vector<std::string> result = words(peer.reply(90));
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[2], "ended") << result[1] << " pings sent";
}

TEST_P(ConnectionLimitsTest, SendsToAPeerThatDoesNotReadAreRefusedUntilItReads) {
  PythonPeer peer;
  std::shared_ptr<Connection> connection = connectToPeer(peer, GetParam());
  ASSERT_EQ(connection->start(), 0);
  std::vector<uint8_t> data(64 << 10, 0x5a);
  const auto makeMessage = [&] {
    auto message = Message::createEvent(firstApplicationCommand, data.size(), data.data());
    message->setCompressionEnabled(false);
    return message;
  };
  // The socket buffers fill first; then the queue does, up to its limit.
  int sent = 0;
  while (connection->send(makeMessage())) {
    ASSERT_LT(++sent, 100000) << "no send was ever refused";
    ASSERT_LE(connection->sendQueue().heldCost(), kQueueLimit);
  }
  EXPECT_GE(connection->sendQueue().getCount(), 1u);
  // A request of the same size is refused at once, without a wait.
  bool refused = false;
  auto request = Message::createRequest(firstApplicationCommand, data.size(), data.data());
  request->setCompressionEnabled(false);
  EXPECT_EQ(connection->sendAndWait(request, 60, &refused), nullptr);
  EXPECT_TRUE(refused);

  // Once the peer reads, the queue empties and sends go again.
  peer.post("drain 2");
  ASSERT_TRUE(eventually([&] { return connection->sendQueue().getCount() == 0; }, 60s));
  EXPECT_TRUE(connection->send(makeMessage()));
  peer.reply(60);
  connection->stop();
}

INSTANTIATE_TEST_SUITE_P(BothRoles, ConnectionLimitsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Server" : "Client";
                         });

}  // namespace
