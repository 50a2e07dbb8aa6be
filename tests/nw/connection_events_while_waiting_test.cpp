// Messages a peer sends while a caller waits for the answer to its request:
// each is dispatched as it is read, before an answer the peer holds back
// until it has seen them dispatched, and the connection keeps none of them
// for the caller, however many come.
#include "connection_support.h"

#include "support/heap_growth_watch.h"
#include "support/tally.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t waitedRequestCommand = 300;
constexpr uint32_t heldBackEventCommand = 301;
// An event the peer has sent reaches the callback within this, however
// busy the machine: a few hundred milliseconds at most with eight copies of
// the test beside busy loops. A client that left the event unread until
// something else woke it, a ping seconds later, is caught.
constexpr auto kDispatchLimit = 2s;

// The requests a server connection received, for the test to answer when
// it chooses.
class HeldRequests {
public:
  void attach(Connection& server) {
    server.setEventCallback([this](int32_t kind, zorvan_nw_message* handle) {
      if (kind == Connection::messageReceived &&
          handle->message->type() == static_cast<uint8_t>(MessageType::request)) {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(handle->message);
        m_changed.notify_all();
      }
      delete handle;
    });
  }
  // The oldest request not yet taken; nullptr when none came within the limit.
  std::shared_ptr<Message> next(std::chrono::seconds limit = 60s) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return !m_requests.empty(); }))
      return nullptr;
    std::shared_ptr<Message> request = std::move(m_requests.front());
    m_requests.pop_front();
    return request;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::shared_ptr<Message>> m_requests;
};

// Counts the application messages a client connection dispatched and
// keeps none of them.
class DispatchCount : public Tally {
public:
  using Tally::Tally;
  void attach(Connection& client) {
    client.setEventCallback([this](int32_t kind, zorvan_nw_message* handle) {
      delete handle;
      if (kind == Connection::messageReceived)
        add();
    });
  }
};

// A caller waiting for the answer to one request on its own thread.
class PendingRequest {
public:
  explicit PendingRequest(Connection& client)
      : m_request(Message::createRequest(waitedRequestCommand, 0, nullptr)),
        m_waiting(std::async(std::launch::async, [&client, request = m_request] {
          // Long enough for any flood on a loaded machine; every test
          // answers, or stops the connection, well before.
          return client.sendAndWait(request, 600);
        })) {}
  uint32_t requestId() const { return m_request->requestId(); }
  bool stillWaiting() const {
    return m_waiting.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  }
  std::shared_ptr<Message> response() { return m_waiting.get(); }

private:
  std::shared_ptr<Message> m_request;
  std::future<std::shared_ptr<Message>> m_waiting;
};

struct StartedPair {
  explicit StartedPair(bool tls) : connections(connectPair(tls)) {}
  void start() {
    // No ping goes either way during a test: a keep-alive would wake a
    // client that has stopped reading, and hand it messages late that it
    // should have taken at once.
    connections.client->setKeepAlivePeriod(std::chrono::hours(1));
    connections.server->setKeepAlivePeriod(std::chrono::hours(1));
    connections.client->start();
    connections.server->start();
  }
  ~StartedPair() {
    connections.client->setEventCallback(nullptr);
    connections.server->setEventCallback(nullptr);
  }
  ConnectionPair connections;
};

std::shared_ptr<Message> answerTo(const Message& request) {
  return Message::createResponse(request.requestId(), request.command(), 0, nullptr);
}

uint32_t eventNumberOf(const Message& message) {
  uint32_t number = 0;
  std::memcpy(&number, message.data(), std::min<size_t>(sizeof number, message.dataSize()));
  return number;
}

// Each case on a plain connection and on TLS.
class ConnectionEventsWhileWaitingTest : public ::testing::TestWithParam<bool> {};

TEST_P(ConnectionEventsWhileWaitingTest, AnEventIsDispatchedWhileTheAnswerBeforeItIsHeldBack) {
  NwLibrary library;
  StartedPair pair(GetParam());
  Connection& client = *pair.connections.client;
  Connection& server = *pair.connections.server;
  HeldRequests requests;
  requests.attach(server);
  EventRecorder events;
  events.attach(client);
  pair.start();

  constexpr uint32_t rounds = 40;
  for (uint32_t round = 0; round < rounds; ++round) {
    PendingRequest pending(client);
    const std::shared_ptr<Message> received = requests.next();
    if (!received) {
      client.stop();
      pending.response();
      FAIL() << "round " << round << ": the request never came";
    }
    server.send(Message::createEvent(heldBackEventCommand, sizeof round, &round));
    // The answer is held until the event has reached the client's callback,
    // which must happen while the caller still waits for it, and soon.
    const bool dispatched = events.waitFor(round + 1, kDispatchLimit) && pending.stillWaiting();
    server.send(answerTo(*received));
    const std::shared_ptr<Message> response = pending.response();
    ASSERT_TRUE(dispatched) << "round " << round << ": the event waited for the answer";
    ASSERT_TRUE(response) << "round " << round;
    EXPECT_EQ(response->requestId(), pending.requestId());
  }
  const auto seen = events.events();
  ASSERT_EQ(seen.size(), rounds);
  for (uint32_t round = 0; round < rounds; ++round)
    EXPECT_EQ(eventNumberOf(*seen[round].message), round);
}

TEST_P(ConnectionEventsWhileWaitingTest, AFloodBehindAWithheldAnswerIsDispatchedAndNotHeld) {
  NwLibrary library;
  StartedPair pair(GetParam());
  Connection& client = *pair.connections.client;
  Connection& server = *pair.connections.server;
  HeldRequests requests;
  requests.attach(server);
  DispatchCount dispatched(120s);
  dispatched.attach(client);
  pair.start();

  // Events that just fit the bytes a reader keeps past one message, the
  // largest a caller could take in whole: 512 MiB of them.
  constexpr uint32_t eventBytes = 8192 - 16;
  constexpr uint64_t floodBytes = uint64_t{512} << 20;
  constexpr uint64_t eventCount = floodBytes / (eventBytes + 16);
  std::vector<uint8_t> bytes(eventBytes);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  // One message queued again and again: the server side holds next to
  // nothing, whatever the client does.
  const auto event = Message::createEvent(heldBackEventCommand, eventBytes, bytes.data());
  event->setCompressionEnabled(false);

  PendingRequest pending(client);
  const std::shared_ptr<Message> received = requests.next();
  if (!received) {
    client.stop();
    pending.response();
    FAIL() << "the request never came";
  }
  HeapGrowthWatch heap;
  bool sent = true;
  const auto giveUp = std::chrono::steady_clock::now() + 600s;
  for (uint64_t i = 0; i < eventCount && sent; ++i) {
    // A full send queue waits for the client to read.
    while (!server.send(event)) {
      if (std::chrono::steady_clock::now() > giveUp) {
        sent = false;
        break;
      }
      std::this_thread::sleep_for(100us);
    }
  }
  const bool allDispatched = sent && dispatched.waitFor(eventCount);
  const uint64_t grown = heap.stop();
  server.send(answerTo(*received));
  const std::shared_ptr<Message> response = pending.response();

  std::printf("%.0f MiB of events behind a withheld answer: %llu dispatched before it, "
              "heap +%.1f MiB at most\n",
              static_cast<double>(floodBytes) / (1 << 20),
              static_cast<unsigned long long>(dispatched.count()),
              static_cast<double>(grown) / (1 << 20));
  ASSERT_TRUE(sent) << "the client stopped reading";
  EXPECT_TRUE(allDispatched) << dispatched.count() << " of " << eventCount
                             << " events dispatched before the answer";
  EXPECT_LT(grown, uint64_t{16} << 20) << "the client held the events";
  ASSERT_TRUE(response);
  EXPECT_EQ(response->requestId(), pending.requestId());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionEventsWhileWaitingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tls" : "Plain";
                         });

}  // namespace
