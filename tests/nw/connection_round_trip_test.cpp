// Requests answered while other traffic flows: many callers on one
// connection, writes the socket takes only in part, and stops while callers
// wait.
#include "connection_support.h"

#include "messaging/connection_handle.h"
#include "messaging/message_handle.h"

#include "support/bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <tuple>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t requestCommand = 300;
constexpr uint32_t eventCommand = 301;

// The server answers every request with its own bytes, so that each caller
// can tell its response from every other.
void echoRequests(ConnectionPair& pair) {
  pair.server->setEventCallback([server = pair.server.get()](int32_t kind, zorvan_nw_message* handle) {
    if (kind == Connection::messageReceived) {
      const auto& message = handle->message;
      if (message->type() == static_cast<uint8_t>(MessageType::request))
        server->send(Message::createResponse(message->requestId(), message->command(),
                                             message->dataSize(), message->data()));
    }
    delete handle;
  });
}

std::shared_ptr<Message> numberedEvent(uint32_t number) {
  return Message::createEvent(eventCommand, sizeof number, &number);
}

uint32_t numberOf(const Message& message) {
  uint32_t number = 0;
  std::memcpy(&number, message.data(), std::min<size_t>(sizeof number, message.dataSize()));
  return number;
}

// A started pair whose server echoes every request, with the client's
// events recorded.
struct EchoingPair {
  explicit EchoingPair(bool tls) : connections(connectPair(tls)) {
    echoRequests(connections);
    events.attach(*connections.client);
    connections.client->start();
    connections.server->start();
  }
  ~EchoingPair() {
    connections.client->setEventCallback(nullptr);
    connections.server->setEventCallback(nullptr);
  }
  ConnectionPair connections;
  EventRecorder events;
};

// Every recorded event is a numbered event, numbered from 0 in order.
void expectNumberedInOrder(EventRecorder& events) {
  uint32_t next = 0;
  for (const auto& event : events.events()) {
    ASSERT_EQ(event.kind, Connection::messageReceived);
    ASSERT_EQ(event.message->command(), eventCommand);
    EXPECT_EQ(numberOf(*event.message), next++);
  }
}

// Each case on a plain connection and on TLS, whose stream the caller and
// the I/O strand share under its mutex.
class ConnectionRoundTripTest : public ::testing::TestWithParam<bool> {};

TEST_P(ConnectionRoundTripTest, ManyCallersGetTheirOwnResponsesWhileEventsKeepTheirOrder) {
  NwLibrary library;
  EchoingPair echoing(GetParam());
  auto& pair = echoing.connections;
  auto& events = echoing.events;

  constexpr uint32_t eventCount = 400;
  std::thread eventSender([&] {
    for (uint32_t i = 0; i < eventCount; ++i)
      pair.server->send(numberedEvent(i));
  });
  constexpr int callers = 6;
  constexpr int requestsEach = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < requestsEach; ++i) {
        const auto bytes = randomBytes(16 + 97 * static_cast<size_t>(i % 5),
                                       static_cast<unsigned>(t * 1000 + i));
        auto request = Message::createRequest(requestCommand, static_cast<uint32_t>(bytes.size()),
                                              bytes.data());
        const uint32_t id = request->requestId();
        const auto response = pair.client->sendAndWait(request, 60);
        if (!response || response->requestId() != id || response->dataSize() != bytes.size() ||
            std::memcmp(response->data(), bytes.data(), bytes.size()) != 0)
          ++wrong;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  eventSender.join();
  EXPECT_EQ(wrong.load(), 0);

  // The host name announcement is internal; only the numbered events count.
  ASSERT_TRUE(events.waitFor(eventCount)) << "events seen: " << events.events().size();
  expectNumberedInOrder(events);
}

// Events padded to sizes that cut the reads at every place, with now and
// then one too large to be read ahead with the others.
std::shared_ptr<Message> paddedEvent(uint32_t number) {
  const size_t size = number % 50 == 49 ? 40000 : 4 + (number * 37) % 300;
  std::vector<uint8_t> bytes(size, static_cast<uint8_t>(number));
  std::memcpy(bytes.data(), &number, sizeof number);
  return Message::createEvent(eventCommand, static_cast<uint32_t>(bytes.size()), bytes.data());
}

TEST_P(ConnectionRoundTripTest, CallerReadingItsResponseAmidABurstLosesNoEventAndKeepsTheirOrder) {
  NwLibrary library;
  auto pair = connectPair(GetParam());
  // Each request is answered from inside a burst: events before the
  // response and after it, all sent at once.
  constexpr uint32_t before = 120;
  constexpr uint32_t after = 30;
  uint32_t sent = 0;
  pair.server->setEventCallback([&, server = pair.server.get()](int32_t kind, zorvan_nw_message* handle) {
    const auto& message = handle->message;
    if (kind == Connection::messageReceived &&
        message->type() == static_cast<uint8_t>(MessageType::request)) {
      for (uint32_t i = 0; i < before; ++i)
        server->send(paddedEvent(sent++));
      server->send(Message::createResponse(message->requestId(), message->command(),
                                           message->dataSize(), message->data()));
      for (uint32_t i = 0; i < after; ++i)
        server->send(paddedEvent(sent++));
    }
    delete handle;
  });
  EventRecorder events;
  events.attach(*pair.client);
  pair.client->start();
  pair.server->start();

  constexpr uint32_t requests = 12;
  for (uint32_t r = 0; r < requests; ++r) {
    auto request = Message::createRequest(requestCommand, sizeof r, &r);
    const auto response = pair.client->sendAndWait(request, 60);
    ASSERT_TRUE(response) << "request " << r;
    EXPECT_EQ(response->requestId(), request->requestId());
    EXPECT_EQ(numberOf(*response), r);
  }
  const uint32_t total = requests * (before + after);
  ASSERT_TRUE(events.waitFor(total)) << "events seen: " << events.events().size();
  uint32_t next = 0;
  for (const auto& event : events.events()) {
    ASSERT_EQ(event.kind, Connection::messageReceived);
    ASSERT_EQ(event.message->command(), eventCommand);
    const auto expected = paddedEvent(next);
    ASSERT_EQ(event.message->dataSize(), expected->dataSize()) << "event " << next;
    EXPECT_EQ(std::memcmp(event.message->data(), expected->data(), expected->dataSize()), 0)
        << "event " << next;
    ++next;
  }
  EXPECT_EQ(next, total);
  pair.client->setEventCallback(nullptr);
  pair.server->setEventCallback(nullptr);
}

TEST_P(ConnectionRoundTripTest, EventSentOnlyAfterACallerReadItsResponseStillArrives) {
  NwLibrary library;
  EchoingPair echoing(GetParam());
  auto& pair = echoing.connections;
  auto& events = echoing.events;
  // The socket is quiet when each response has been read: only a wait that
  // someone left pending on it sees the event that follows.
  constexpr uint32_t rounds = 200;
  for (uint32_t r = 0; r < rounds; ++r) {
    auto request = Message::createRequest(requestCommand, sizeof r, &r);
    ASSERT_TRUE(pair.client->sendAndWait(request, 60)) << "request " << r;
    ASSERT_TRUE(pair.server->send(numberedEvent(r)));
    ASSERT_TRUE(events.waitFor(r + 1, 20s)) << "event " << r << " never arrived";
  }
  expectNumberedInOrder(events);
}

TEST(ConnectionPartialWriteTest, WriteTakenInPartFinishesBeforeLaterSends) {
  NwLibrary library;
  PythonPeer peer;
  // Not started: no announcement, so the peer reads only what is sent here.
  auto connection = connectClient(peer, true);
  // More than loopback buffers hold while the peer reads nothing.
  const auto big = randomBytes(24 << 20, 7);
  connection->send(Message::createEvent(eventCommand, static_cast<uint32_t>(big.size()), big.data()));
  for (uint32_t i = 0; i < 3; ++i)
    connection->send(numberedEvent(i));
  // All four queued, the first still being written: the socket took it in part.
  ASSERT_TRUE(eventually([&] { return connection->sendQueue().getCount() == 4; }))
      << "the socket took the whole message";

  const auto first = words(peer.command("recvhash", 600));
  EXPECT_EQ(first[3], std::to_string(big.size()));
  EXPECT_EQ(first[4], sha256Hex(big.data(), big.size()));
  for (uint32_t i = 0; i < 3; ++i) {
    const auto reply = words(peer.command("recv"));
    ASSERT_EQ(reply[1], std::to_string(eventCommand));
    EXPECT_EQ(reply[7], Zorvan::Test::hex(reinterpret_cast<const uint8_t*>(&i), sizeof i));
  }
  EXPECT_TRUE(eventually([&] { return connection->sendQueue().getCount() == 0; }));
}

TEST(ConnectionPartialWriteTest, TlsWriteThatMustWaitFinishesBeforeLaterSends) {
  NwLibrary library;
  auto pair = connectPair(true);
  // The server is not started yet: nothing reads the socket.
  pair.client->start();
  const auto big = randomBytes(24 << 20, 9);
  auto first = Message::createEvent(eventCommand, static_cast<uint32_t>(big.size()), big.data());
  first->setCompressionEnabled(false);
  ASSERT_TRUE(pair.client->send(first));
  for (uint32_t i = 0; i < 3; ++i)
    ASSERT_TRUE(pair.client->send(numberedEvent(i)));
  // The host name went out; the big message waits for room, the three
  // behind it.
  ASSERT_TRUE(eventually([&] { return pair.client->sendQueue().getCount() == 4; }))
      << "the socket took the whole message";

  EventRecorder events;
  events.attach(*pair.server);
  pair.server->start();
  ASSERT_TRUE(events.waitFor(4)) << "events seen: " << events.events().size();
  const auto seen = events.events();
  ASSERT_EQ(seen[0].message->dataSize(), big.size());
  EXPECT_EQ(std::memcmp(seen[0].message->data(), big.data(), big.size()), 0);
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(numberOf(*seen[1 + i].message), i);
  EXPECT_TRUE(eventually([&] { return pair.client->sendQueue().getCount() == 0; }));
  pair.server->setEventCallback(nullptr);
}

TEST(ConnectionPartialWriteTest, TlsMessagesWhoseLastRecordsWaitArriveWholeAndInOrder) {
  NwLibrary library;
  auto pair = connectPair(true);
  pair.client->start();
  // Each message's records fit the stream's gathering at once, so the
  // socket fills up while a message's last records wait to go out. The
  // server reads nothing until the send queue refuses one.
  constexpr size_t size = 60 << 10;
  const auto messageNumber = [](uint32_t number) {
    auto bytes = randomBytes(size, number);
    std::memcpy(bytes.data(), &number, sizeof number);
    auto message = Message::createEvent(eventCommand, static_cast<uint32_t>(size), bytes.data());
    message->setCompressionEnabled(false);
    return message;
  };
  uint32_t sent = 0;
  while (sent < 1000 && pair.client->send(messageNumber(sent)))
    ++sent;
  ASSERT_LT(sent, 1000u) << "the send queue never refused a message";

  EventRecorder events;
  events.attach(*pair.server);
  pair.server->start();
  ASSERT_TRUE(events.waitFor(sent)) << "events seen: " << events.events().size() << " of " << sent;
  const auto seen = events.events();
  for (uint32_t i = 0; i < sent; ++i) {
    const auto expected = messageNumber(i);
    ASSERT_EQ(seen[i].message->dataSize(), size) << "message " << i;
    ASSERT_EQ(std::memcmp(seen[i].message->data(), expected->data(), size), 0) << "message " << i;
  }
  EXPECT_TRUE(eventually([&] { return pair.client->sendQueue().getCount() == 0; }));
  pair.server->setEventCallback(nullptr);
}

// One caller reads its own response while it waits; of several, one reads
// and the others wait for what it hands them.
class ConnectionStopWhileWaitingTest : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ConnectionStopWhileWaitingTest, StopAndReleaseEndsEveryWait) {
  NwLibrary library;
  const int callerCount = std::get<0>(GetParam());
  auto pair = connectPair(std::get<1>(GetParam()));
  // The server never answers: every caller waits until the stop.
  pair.server->setEventCallback([](int32_t, zorvan_nw_message* handle) { delete handle; });
  pair.client->start();
  pair.server->start();
  std::vector<std::future<bool>> callers;
  for (int i = 0; i < callerCount; ++i) {
    callers.push_back(std::async(std::launch::async, [client = pair.client] {
      return client->sendAndWait(Message::createRequest(requestCommand, 0, nullptr), 120) ==
             nullptr;
    }));
  }
  const auto expected = static_cast<uint64_t>(callerCount) + 1;  // and the host name
  EXPECT_TRUE(eventually([&] { return pair.server->statistics().rxMessageCount >= expected; }))
      << "the requests never arrived";
  EXPECT_EQ(pair.client->stop(), ZORVAN_NW_STATUS_SUCCESS);
  pair.client.reset();
  for (auto& caller : callers) {
    ASSERT_EQ(caller.wait_for(60s), std::future_status::ready) << "a caller still waits after the stop";
    EXPECT_TRUE(caller.get());
  }
  pair.server->setEventCallback(nullptr);
  pair.server->stop();
}

TEST_P(ConnectionRoundTripTest, DeletingTheHandleWhileItsCallerReadsEndsTheWaitSafely) {
  NwLibrary library;
  auto pair = connectPair(GetParam());
  pair.server->setEventCallback([](int32_t, zorvan_nw_message* handle) { delete handle; });
  pair.client->start();
  pair.server->start();
  // The handle holds the only reference to the client connection.
  zorvan_nw_connection* client = newConnectionHandle(std::move(pair.client));
  zorvan_nw_message* request = newMessageHandle(Message::createRequest(requestCommand, 0, nullptr));
  auto caller = std::async(std::launch::async, [&] {
    zorvan_nw_message* response = nullptr;
    const zorvan_nw_status status =
        zorvan_nw_connection_send_message_and_wait_for_response(client, request, &response, 120);
    return status == ZORVAN_NW_STATUS_TIMEOUT && response == nullptr;
  });
  // Once the request has arrived the caller is inside the call, reading.
  ASSERT_TRUE(eventually([&] { return pair.server->statistics().rxMessageCount >= 2; }))
      << "the request never arrived";
  EXPECT_EQ(zorvan_nw_connection_delete(client), ZORVAN_NW_STATUS_SUCCESS);
  ASSERT_EQ(caller.wait_for(60s), std::future_status::ready) << "the caller still waits after the delete";
  EXPECT_TRUE(caller.get());
  delete request;
  pair.server->setEventCallback(nullptr);
  pair.server->stop();
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionRoundTripTest, ::testing::Bool());
INSTANTIATE_TEST_SUITE_P(Callers, ConnectionStopWhileWaitingTest,
                         ::testing::Combine(::testing::Values(1, 4), ::testing::Bool()));

}  // namespace
