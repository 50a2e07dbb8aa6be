// What a peer can make a connection hold: a peer that asks without reading
// is read no further once the answers queued for it pass what the library's
// own messages may add to the limit, and is given up once it has taken
// nothing for a whole keep-alive period, in either role; an application
// send to a peer that does not read is refused while the limit is held, and
// goes again once the peer reads. Messages that
// inflate to hundreds of megabytes are taken in slices that leave the I/O
// threads to everybody else, and one beyond the limit of what a connection
// may hold ends its connection.
#include "connection_support.h"
#include "file_text.h"
#include "isolated_limits.h"

#include "messaging/connection_limits.h"
#include "messaging/internal_command.h"
#include "messaging/message_compression.h"

#include "support/bytes.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kQueueLimit = 256 << 10;
// A request of the message format: type 1 in bits 6-7, priority 1 in bits 4-5.
constexpr int kRequestFlags = 0x50;

using ConnectionLimitsTest = SmallBuffersTest<kQueueLimit, ::testing::TestWithParam<bool>>;

// The library's connection to a Python peer, as a server (true) or a client.
std::shared_ptr<Connection> connectInRole(PythonPeer& peer, bool server) {
  if (server)
    return connectServer(peer, "limits");
  return connectClient(peer, false);
}

// The same, started with the keep-alive period given, its events recorded.
std::shared_ptr<Connection> startRecorded(PythonPeer& peer, bool server, EventRecorder& events,
                                          std::chrono::steady_clock::duration keepAlive) {
  std::shared_ptr<Connection> connection = connectInRole(peer, server);
  events.attach(*connection);
  connection->setKeepAlivePeriod(keepAlive);
  EXPECT_EQ(connection->start(), 0);
  return connection;
}

TEST_P(ConnectionLimitsTest, APeerAskingWithoutReadingEndsItsConnection) {
  PythonPeer peer;
  std::shared_ptr<Connection> connection = connectInRole(peer, GetParam());
  // Like every application: a closed connection is let go, which resets it.
  // The callback shares what it reports, which may outlive a failed step.
  struct Closing {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    uint64_t heldAtClose = 0;
  };
  const auto closing = std::make_shared<Closing>();
  connection->setEventCallback([closing, queued = &connection->sendQueue()](
                                 int32_t kind, zorvan_nw_message* handle) {
    delete handle;
    if (kind != Connection::connectionClosed)
      return;
    std::lock_guard lock(closing->mutex);
    closing->heldAtClose = queued->heldCost();
    closing->closed = true;
    closing->changed.notify_all();
  });
  connection->setKeepAlivePeriod(1s);
  ASSERT_EQ(connection->start(), 0);

  // Far more pings than the limit holds answers for, however much the two
  // socket buffers take in first.
  peer.post("flood " + std::to_string(InternalCommand::ping) + " " +
            std::to_string(kRequestFlags) + " 4000000 60");
  {
    std::unique_lock lock(closing->mutex);
    ASSERT_TRUE(closing->changed.wait_for(lock, 90s, [&] { return closing->closed; }))
        << "the connection went on queueing answers for a peer that never reads";
    // Reading stopped at the first answer past what answers may hold (64
    // KiB), whatever the application's limit; the keep-alive's own ping may
    // follow it. Written as a number: a bound that read the library's
    // constant would move with it.
    EXPECT_LE(closing->heldAtClose, 128u << 10);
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
  std::shared_ptr<Connection> connection = connectInRole(peer, GetParam());
  // The peer answers no keep-alive while it does not read: on a loaded
  // machine filling the socket buffers alone can outlast two periods.
  connection->setKeepAlivePeriod(std::chrono::minutes(10));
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
  ASSERT_EQ(connection->state(), Connection::stateRunning)
      << "the connection ended instead of refusing sends";
  // What the refusal counted: messages queued, or still on their way to the
  // queue (on a loaded machine the send strand may not have queued any yet
  // while the first one is written already).
  EXPECT_GT(connection->sendQueue().heldCost(), 0u);
  // A request of the same size is refused at once, without a wait. The
  // socket may take a little more of the queue after the refused send (the
  // kernel grows its buffers), so a request that still found room times out
  // after a second and the queue is filled again.
  bool refused = false;
  for (int attempt = 0; attempt < 20 && !refused; ++attempt) {
    while (connection->send(makeMessage()))
      ASSERT_LT(++sent, 100000) << "no send was ever refused";
    auto request = Message::createRequest(firstApplicationCommand, data.size(), data.data());
    request->setCompressionEnabled(false);
    EXPECT_EQ(connection->sendAndWait(request, 1, &refused), nullptr);
  }
  EXPECT_TRUE(refused);

  // Once the peer reads, the queue empties and sends go again. The peer
  // reads until nothing more comes: a fixed reading time was too short for
  // the whole queue on a loaded machine.
  peer.post("drainidle 3 90");
  ASSERT_TRUE(eventually(
      [&] {
        return connection->sendQueue().getCount() == 0 && connection->sendQueue().heldCost() == 0;
      },
      60s));
  EXPECT_TRUE(connection->send(makeMessage()));
  peer.reply(120);
  connection->stop();
}

// Reading that waits for the answers goes on once writing has ended: a
// peer that asked without reading and then reset the connection is
// reported closed at once, not at the keep-alive's next judgement.
TEST_P(ConnectionLimitsTest, APeerThatResetsWhileItsAnswersWaitIsReportedClosed) {
  PythonPeer peer;
  EventRecorder events;
  std::shared_ptr<Connection> connection =
      startRecorded(peer, GetParam(), events, std::chrono::hours(1));
  // Until a send of the peer's blocks for a second: this end reads no more.
  const std::vector<std::string> flooded = words(peer.command(
      "flood " + std::to_string(InternalCommand::ping) + " " + std::to_string(kRequestFlags) +
          " 4000000 1",
      120));
  ASSERT_EQ(flooded.size(), 3u);
  ASSERT_EQ(flooded[2], "open") << flooded[1] << " pings went out";
  ASSERT_GT(connection->sendQueue().answerCost(), 64u << 10) << "reading never paused";
  peer.command("rst");
  ASSERT_TRUE(events.waitFor(1, 20s)) << "the reset was never reported";
  EXPECT_EQ(events.events()[0].kind, Connection::connectionClosed);
  connection->setEventCallback({});
  connection->stop();
}

// A message larger than the limit goes when nothing else waits, and then
// holds the queue past it on its own: that is the application's stream,
// not the answers, and reading goes on after an answer to the peer's ping.
TEST_P(ConnectionLimitsTest, ALargeMessageWaitingDoesNotStopReadingAtTheNextAnswer) {
  PythonPeer peer;
  EventRecorder events;
  std::shared_ptr<Connection> connection =
      startRecorded(peer, GetParam(), events, std::chrono::hours(1));
  // The first is written at once and stays part-written, for the peer does
  // not read; the second waits behind it, alone past the limit.
  std::vector<uint8_t> data(4 * kQueueLimit, 0x5a);
  for (int i = 0; i < 2; ++i) {
    auto message = Message::createEvent(firstApplicationCommand, data.size(), data.data());
    message->setCompressionEnabled(false);
    ASSERT_TRUE(connection->send(std::move(message)));
  }
  ASSERT_TRUE(eventually([&] { return connection->sendQueue().heldCost() > kQueueLimit; }, 30s));
  peer.command("send " + std::to_string(InternalCommand::ping) + " " +
               std::to_string(kRequestFlags) + " 0 7 -");
  peer.command("send 300 0xD0 0 0 -");
  ASSERT_TRUE(events.waitFor(1, 30s)) << "reading stopped at the answer to the ping";
  EXPECT_EQ(events.events()[0].message->command(), 300u);
  connection->setEventCallback({});
  connection->stop();
}

INSTANTIATE_TEST_SUITE_P(BothRoles, ConnectionLimitsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Server" : "Client";
                         });

class ConnectionInflationTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string why = m_world.enter(false); !why.empty())
      GTEST_SKIP() << why;
  }

  IsolatedLimits m_world;
};

// Counts the application messages a connection delivers, and its close.
struct DeliveryCount {
  std::atomic<int> messages{0};
  std::atomic<bool> closed{false};
  void attach(Connection& connection) {
    connection.setEventCallback([this](int32_t kind, zorvan_nw_message* handle) {
      delete handle;
      if (kind == Connection::messageReceived)
        ++messages;
      else
        closed = true;
    });
  }
};

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST_F(ConnectionInflationTest, ABystanderIsServedWhileTwoPeersInflateLargeMessages) {
  TemporaryDirectory directory;
  constexpr int kPeers = 2;
  constexpr int kBombsEach = 2;
  // A quarter of the largest message: as much work per byte on the wire,
  // and each still holds a thread for a long time when taken in at once.
  const std::string mebibytes = " 64";
  std::vector<std::unique_ptr<PythonPeer>> peers;
  std::vector<std::shared_ptr<Connection>> bombed;
  std::vector<std::unique_ptr<DeliveryCount>> counts;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<PythonPeer>());
    bombed.push_back(connectServer(*peers.back(), "bombed"));
    counts.push_back(std::make_unique<DeliveryCount>());
    counts.back()->attach(*bombed.back());
    ASSERT_EQ(bombed.back()->start(), 0);
  }
  ConnectionPair bystander = connectPair();
  bystander.server->setEventCallback([server = bystander.server.get()](int32_t kind,
                                                                       zorvan_nw_message* handle) {
    if (kind == Connection::messageReceived)
      server->send(Message::createResponse(handle->message->requestId(),
                                           handle->message->command(), 0, nullptr));
    delete handle;
  });
  ASSERT_EQ(bystander.client->start(), 0);
  ASSERT_EQ(bystander.server->start(), 0);
  const std::vector<uint8_t> payload(64, 0x42);
  const auto roundTrip = [&] {
    const auto begin = std::chrono::steady_clock::now();
    auto response = bystander.client->sendAndWait(
        Message::createRequest(firstApplicationCommand, payload.size(), payload.data()), 60);
    EXPECT_NE(response, nullptr);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
        .count();
  };
  // The stream is made once, by the first peer, and shared through the file.
  const std::string stream = directory.file("stream");
  ASSERT_EQ(words(peers[0]->command("bomb " + stream + " 0" + mebibytes, 300))[0], "sent");
  for (auto& peer : peers)
    peer->post("bomb " + stream + " " + std::to_string(kBombsEach) + mebibytes);
  const auto delivered = [&] {
    int total = 0;
    for (auto& count : counts)
      total += count->messages;
    return total;
  };
  std::vector<double> loaded;
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  while (delivered() < kPeers * kBombsEach && std::chrono::steady_clock::now() < deadline) {
    loaded.push_back(roundTrip());
    std::this_thread::sleep_for(2ms);
  }
  for (auto& peer : peers)
    EXPECT_EQ(words(peer->reply(60))[0], "sent");
  ASSERT_EQ(delivered(), kPeers * kBombsEach) << "not every large message arrived";
  ASSERT_GE(loaded.size(), 5u);
  std::sort(loaded.begin(), loaded.end());
  // The same message inflated whole on this thread, under the same load:
  // what a round trip waited for when inflation held an I/O thread.
  const auto begin = std::chrono::steady_clock::now();
  const std::string bombWire = fileText(stream);
  std::string data(4, '\0');
  const uint32_t inflated = 64u << 20;
  std::memcpy(data.data(), &inflated, 4);
  data += bombWire;
  MessageHeader header{};
  header.flags = 0xD8;
  header.dataLength = static_cast<uint32_t>(data.size());
  auto compressed = std::make_shared<Message>(header);
  std::memcpy(compressed->data(), data.data(), data.size());
  ASSERT_EQ(decompressMessage(compressed)->dataSize(), inflated);
  const double whole =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_TRUE(medianOf(loaded) < 10.0 || medianOf(loaded) < whole / 10)
      << loaded.size() << " round trips (ms): median " << medianOf(loaded) << ", 90% under "
      << loaded[loaded.size() * 9 / 10] << ", slowest " << loaded.back()
      << "; one message inflated whole took " << whole << " ms";
  for (auto& connection : bombed) {
    connection->setEventCallback({});
    connection->stop();
  }
  bystander.server->setEventCallback({});
  bystander.client->stop();
  bystander.server->stop();
}

TEST_F(ConnectionInflationTest, AMessageBeyondTheLimitEndsItsConnection) {
  TemporaryDirectory directory;
  ConnectionLimits::setUndeliveredBytes(64 << 20);
  PythonPeer peer;
  std::shared_ptr<Connection> connection = connectServer(peer, "limited");
  DeliveryCount count;
  count.attach(*connection);
  ASSERT_EQ(connection->start(), 0);
  // Within the limit: delivered.
  const std::string small(1 << 20, 'z');
  peer.command("sendz 300 208 0 0 " + hex(reinterpret_cast<const uint8_t*>(small.data()),
                                          small.size()));
  ASSERT_TRUE(eventually([&] { return count.messages == 1; }, 60s));
  // Beyond it: the connection ends before anything is inflated.
  peer.command("bomb " + directory.file("stream") + " 1 96", 300);
  ASSERT_TRUE(eventually([&] { return count.closed.load(); }, 60s))
      << "a message beyond the limit was taken in";
  EXPECT_EQ(count.messages, 1);
  EXPECT_NE(peer.command("closed 30"), "open");
  connection->setEventCallback({});
  connection->stop();
}

}  // namespace
