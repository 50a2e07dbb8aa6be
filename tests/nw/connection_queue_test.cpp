// The send path of a connection: queue order and status, removal by
// command, traffic statistics against the peer's own counts, and many
// threads sending at once.
#include "connection_support.h"

#include "messaging/send_queue.h"

#include "support/bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;

namespace {

// The payload is generated from the command number, and compression is switched off, so in these
// tests the size given here is the number of bytes the queue counts for the message.
std::shared_ptr<Message> event(uint32_t command, uint32_t size, uint8_t priority = 1) {
  auto message = Message::createEvent(command, size, randomBytes(size, command).data());
  message->setPriority(priority);
  message->setCompressionEnabled(false);
  return message;
}

// The first push finds the queue idle, so its message takes the front and stays there although it
// has priority 2. The rest are served by ascending priority number and, within one priority, in
// order of arrival: 3 (priority 0), 2 (priority 1), then 4 and 5, which share the last queue.
TEST(SendQueueTest, ServesTheIdleMessageThenByPriority) {
  SendQueue queue;
  EXPECT_EQ(queue.push(event(1, 10, 2)), 1u);
  EXPECT_EQ(queue.push(event(2, 20, 1)), 2u);
  EXPECT_EQ(queue.push(event(3, 30, 0)), 3u);
  EXPECT_EQ(queue.push(event(4, 40, 3)), 4u);  // a fourth priority joins the third queue
  EXPECT_EQ(queue.push(event(5, 50, 2)), 5u);
  EXPECT_EQ(queue.getBytes(), 150u);
  std::vector<uint32_t> order;
  // pop() returns how many messages remain, here 4, 3, 2, 1, 0, so front() is read only while a
  // message is left. A further pop() on the empty queue returns 0 as well.
  do
    order.push_back(queue.front()->command());
  while (queue.pop() > 0);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 2, 4, 5}));
  EXPECT_EQ(queue.getBytes(), 0u);
  EXPECT_EQ(queue.pop(), 0u);
}

TEST(SendQueueTest, RemovesQueuedCommandsButNotTheOneInFlight) {
  SendQueue queue;
  queue.push(event(7, 10));
  queue.push(event(8, 20, 0));
  queue.push(event(7, 30, 2));
  queue.push(event(9, 40));
  const uint32_t seven = 7;
  // Command 7 was queued twice, but its first message is at the front and stays. Only the 30-byte
  // one goes, leaving 10 + 20 + 40 = 70 bytes in three messages.
  queue.removeCommands(&seven, 1);
  EXPECT_EQ(queue.getCount(), 3u);
  EXPECT_EQ(queue.getBytes(), 70u);
  const uint32_t both[] = {8, 9};
  queue.removeCommands(both, 2);
  EXPECT_EQ(queue.getCount(), 1u);
  EXPECT_EQ(queue.front()->command(), 7u);
}

class ConnectionQueueTest : public ::testing::Test {
protected:
  // Declared before the peer, so the library is constructed first and destroyed last.
  NwLibrary library;
  PythonPeer peer;
};

TEST_F(ConnectionQueueTest, InFlightMessageThenPriorityOrderBehindAPeerThatHoldsBack) {
  auto connection = connectClient(peer, false);
  // Far more than the socket buffers take, so A stays in flight.
  auto a = event(300, 32u << 20, 2);
  auto b = event(301, 1000, 1);
  auto c = event(302, 2000, 0);
  connection->send(a);
  // Sending reaches the queue asynchronously. Without this wait for A, the counts checked below
  // could be read too early.
  ASSERT_TRUE(eventually([&] { return connection->sendQueue().getCount() == 1; }));
  connection->send(b);
  connection->send(c);
  ASSERT_TRUE(eventually([&] { return connection->sendQueue().getCount() == 3; }));
  // A counts with its full size for as long as it is in flight, even though part of it may already
  // have gone into the socket buffers.
  EXPECT_EQ(connection->sendQueue().getBytes(), (32u << 20) + 3000u);
  const uint32_t inFlight = 300;
  connection->sendQueue().removeCommands(&inFlight, 1);
  EXPECT_EQ(connection->sendQueue().getCount(), 3u);
  // The peer starts reading only here, which lets A finish. C (priority 0) then overtakes B
  // (priority 1), though B was sent first.
  EXPECT_EQ(words(peer.command("recvhash", 600))[1], "300");
  EXPECT_EQ(words(peer.command("recvhash"))[1], "302");
  EXPECT_EQ(words(peer.command("recvhash"))[1], "301");
  ASSERT_TRUE(eventually([&] { return connection->sendQueue().getCount() == 0; }));
  EXPECT_EQ(connection->sendQueue().getBytes(), 0u);

  // The queue is empty again, so A goes in flight once more and B and C wait behind it, where
  // removal can reach them.
  connection->send(a);
  connection->send(b);
  connection->send(c);
  ASSERT_TRUE(eventually([&] { return connection->sendQueue().getCount() == 3; }));
  const uint32_t queued[] = {301, 302};
  connection->sendQueue().removeCommands(queued, 2);
  EXPECT_EQ(connection->sendQueue().getCount(), 1u);
  EXPECT_EQ(words(peer.command("recvhash", 600))[1], "300");
}

TEST_F(ConnectionQueueTest, QueuedBytesAreTheWireSize) {
  auto connection = connectClient(peer, false);
  // Held in flight so that the later ones stay queued.
  connection->send(event(300, 32u << 20));
  ASSERT_TRUE(eventually([&] { return connection->sendQueue().getCount() == 1; }));
  const std::vector<uint8_t> zeros(100'000, 0);
  auto compressible = Message::createEvent(301, 100'000, zeros.data());
  // Compression is left on for this message, yet it is counted at its plain 29 bytes.
  connection->send(Message::createEvent(302, 29, zeros.data()));
  ASSERT_TRUE(eventually([&] { return connection->sendQueue().getCount() == 2; }));
  EXPECT_EQ(connection->sendQueue().getBytes(), (32u << 20) + 29u);
  connection->send(compressible);
  ASSERT_TRUE(eventually([&] { return connection->sendQueue().getCount() == 3; }));
  // What remains after taking off the two known sizes is the third message as queued. It has to
  // exceed 4 bytes, since a compressed message carries its inflated size in 4 bytes ahead of the
  // stream, and stay far below the original 100,000.
  const uint64_t compressedSize = connection->sendQueue().getBytes() - (32u << 20) - 29u;
  EXPECT_GT(compressedSize, 4u);
  EXPECT_LT(compressedSize, 1000u);
}

TEST_F(ConnectionQueueTest, StatisticsCountTheWire) {
  auto connection = connectClient(peer, false);
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  connection->send(Message::createEvent(300, 10, ten));
  peer.command("recv");
  ASSERT_TRUE(eventually([&] { return connection->statistics().txMessageCount == 1; }));
  // Taken before start(), which sends an announcement of its own: exactly one message has gone
  // out, a 16-byte header plus 10 bytes of data.
  ConnectionStatistics statistics = connection->statistics();
  EXPECT_EQ(statistics.txMessageCount, 1u);
  EXPECT_EQ(statistics.txHeaderBytes, 16u);
  EXPECT_EQ(statistics.txDataBytes, 10u);
  EXPECT_EQ(statistics.txTotalBytes, 26u);
  EXPECT_EQ(statistics.queueMessageCount, 0u);
  EXPECT_EQ(statistics.rxMessageCount, 0u);

  EventRecorder recorder;
  recorder.attach(*connection);
  connection->start();
  peer.command("recv");  // the announcement
  // Compressed on the wire; counted as it came, not as it is delivered.
  const std::string text(20'000, 'q');
  peer.command("sendz 300 0xD0 0 0 " + hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  peer.command("send 301 0xD0 0 0 0102030405");
  ASSERT_TRUE(recorder.waitFor(2));
  const auto counts = words(peer.command("counts"));
  statistics = connection->statistics();
  // The peer's counts are from its own side: fields 1 and 2 are the messages and bytes it
  // received, compared with tx here, and fields 3 and 4 what it sent, compared with rx.
  EXPECT_EQ(statistics.rxMessageCount, std::stoull(counts[3]));
  EXPECT_EQ(statistics.rxTotalBytes, std::stoull(counts[4]));
  EXPECT_EQ(statistics.rxHeaderBytes, 32u);
  EXPECT_EQ(statistics.rxDataBytes, std::stoull(counts[4]) - 32u);
  EXPECT_LT(statistics.rxTotalBytes, 1000u);
  EXPECT_EQ(statistics.txMessageCount, std::stoull(counts[1]));
  EXPECT_EQ(statistics.txTotalBytes, std::stoull(counts[2]));
  // The recorder is declared after the connection and so destroyed before it; the callback is
  // detached first.
  connection->setEventCallback(nullptr);
  connection->stop();
}

TEST_F(ConnectionQueueTest, ConcurrentSendersKeepEachThreadsOrder) {
  auto connection = connectClient(peer, false);
  constexpr int threads = 4;
  constexpr int perThread = 12;
  // Compressible, incompressible and above the compression limit.
  auto body = [](int thread, int index) {
    const size_t sizes[] = {40, 5000, 70'000, 1'200'000};
    const size_t size = sizes[(thread + index) % 4];
    std::vector<uint8_t> bytes = (index % 2 == 0) ? std::vector<uint8_t>(size, static_cast<uint8_t>(index))
                                                  : randomBytes(size, static_cast<unsigned>(thread * 100 + index));
    bytes[0] = static_cast<uint8_t>(thread);
    bytes[1] = static_cast<uint8_t>(index);
    return bytes;
  };
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        const auto bytes = body(t, i);
        auto message = Message::createEvent(300, static_cast<uint32_t>(bytes.size()), bytes.data());
        // Four threads with a megabyte each can fill the send queue's bound
        // while the peer reads slowly; a refused message was not queued and
        // is offered again, as a sender must.
        while (!connection->send(message))
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // A missing entry starts at 0, the first index expected from each thread.
  std::map<int, int> next;
  // Reading runs alongside the senders and comes before the joins: a sender that is refused
  // retries until the peer has made room, so joining first could wait forever.
  for (int n = 0; n < threads * perThread; ++n) {
    const auto reply = words(peer.command("recvhash", 600));
    // Field 5 is the start of the payload in hex, two digits to a byte: thread first, then index.
    const int thread = std::stoi(reply[5].substr(0, 2), nullptr, 16);
    const int index = std::stoi(reply[5].substr(2, 2), nullptr, 16);
    EXPECT_EQ(index, next[thread]++) << "thread " << thread;
    const auto bytes = body(thread, index);
    EXPECT_EQ(reply[4], sha256Hex(bytes.data(), bytes.size()));
  }
  for (auto& sender : senders)
    sender.join();
  for (int t = 0; t < threads; ++t)
    EXPECT_EQ(next[t], perThread);
}

}  // namespace
