// Events of a connection that has no event callback yet: held in order for
// the callback set later, none lost past the bound, and never a reason for
// an I/O thread to wait while every other connection of the process needs
// it.
#include "connection_support.h"
#include "isolated_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t heldCommand = 500;

std::shared_ptr<Message> numbered(uint32_t number) {
  return Message::createEvent(heldCommand, sizeof number, &number);
}

uint32_t numberIn(const Message& message) {
  uint32_t number = 0;
  std::memcpy(&number, message.data(), std::min<size_t>(sizeof number, message.dataSize()));
  return number;
}

TEST(ConnectionHeldEventsTest, ConnectionsWithoutCallbackLeaveTheIoThreadsToOthers) {
  NwLibrary library;
  // More such connections than the library has I/O threads, each sent a
  // message it has nobody to give to, and then closed by its peer.
  std::vector<ConnectionPair> silent;
  for (int i = 0; i < IoContext::threadCount + 1; ++i) {
    ConnectionPair pair = connectPair();
    pair.client->start();
    pair.server->start();
    pair.server->send(numbered(static_cast<uint32_t>(i)));
    silent.push_back(std::move(pair));
  }
  // A healthy request on another connection still gets its answer.
  ConnectionPair healthy = connectPair();
  healthy.server->setEventCallback([server = healthy.server.get()](int32_t kind,
                                                                   zorvan_nw_message* handle) {
    if (kind == Connection::messageReceived)
      server->send(Message::createResponse(handle->message->requestId(), heldCommand, 0, nullptr));
    delete handle;
  });
  healthy.client->start();
  healthy.server->start();
  std::this_thread::sleep_for(50ms);
  EXPECT_NE(healthy.client->sendAndWait(Message::createRequest(heldCommand, 0, nullptr), 20.0),
            nullptr)
      << "the I/O threads were held by connections without a callback";

  // The first silent connection's peer closes; its callback, set late, gets
  // the message and then the closed notice, in order.
  silent[0].server->stop();
  silent[0].server.reset();
  std::this_thread::sleep_for(50ms);
  EventRecorder events;
  events.attach(*silent[0].client);
  ASSERT_TRUE(events.waitFor(2, 20s));
  const auto received = events.events();
  EXPECT_EQ(received[0].kind, Connection::messageReceived);
  EXPECT_EQ(numberIn(*received[0].message), 0u);
  EXPECT_EQ(received[1].kind, Connection::connectionClosed);
  for (auto& pair : silent)
    if (pair.client)
      pair.client->setEventCallback({});
}

// A client learns its connection only once it is up, and sets its callback
// some time later, while the server's end already streams to it: past the
// bound it reads nothing more, the server's queue refuses, and once the
// callback is set every message comes, in order, then the close. Neither
// end is given up meanwhile, although neither hears the other's answers:
// each sends its own pings, and the client's unread socket counts as
// heard.
TEST(ConnectionHeldEventsTest, PastTheBoundReadingWaitsForTheCallbackAndNothingIsLost) {
  // Small socket buffers and queue: what the bound leaves unread fills them
  // soon.
  IsolatedLimits world;
  if (const std::string why = world.enter(true); !why.empty())
    GTEST_SKIP() << why;
  ConnectionLimits::setSendQueueBytes(64 << 10);
  ConnectionPair pair = connectPair();
  constexpr auto kPeriod = 500ms;
  pair.client->setKeepAlivePeriod(kPeriod);
  pair.server->setKeepAlivePeriod(kPeriod);
  const auto serverClosed = std::make_shared<std::atomic<bool>>(false);
  pair.server->setEventCallback([serverClosed](int32_t kind, zorvan_nw_message* handle) {
    delete handle;
    if (kind == Connection::connectionClosed)
      *serverClosed = true;
  });
  pair.client->start();
  pair.server->start();

  // Three bounds' worth: far more than the client holds and the buffers
  // and the server's queue take. Sent until the queue has refused for a
  // while: the client reads nothing more.
  const uint32_t sent = 3 * Connection::heldMessageLimit;
  uint32_t accepted = 0;
  const auto sendLimit = std::chrono::steady_clock::now() + 60s;
  auto lastAccepted = std::chrono::steady_clock::now();
  while (accepted < sent && std::chrono::steady_clock::now() - lastAccepted < kPeriod) {
    ASSERT_LT(std::chrono::steady_clock::now(), sendLimit) << "the client never stopped reading";
    if (pair.server->send(numbered(accepted))) {
      ++accepted;
      lastAccepted = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  ASSERT_LT(accepted, sent) << "the server's queue never refused: the client went on reading";
  // Then for longer than two periods more: both ends' keep-alives judge
  // their peers several times while the client reads nothing.
  const uint64_t read = pair.client->statistics().rxMessageCount;
  std::this_thread::sleep_for(6 * kPeriod);
  EXPECT_EQ(pair.client->statistics().rxMessageCount, read)
      << "the client read on without a callback";
  EXPECT_FALSE(*serverClosed) << "the server gave up a client that held what it read";

  EventRecorder events;
  events.attach(*pair.client);
  const auto restLimit = std::chrono::steady_clock::now() + 60s;
  while (accepted < sent && std::chrono::steady_clock::now() < restLimit) {
    if (pair.server->send(numbered(accepted)))
      ++accepted;
    else
      std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(accepted, sent) << "the server's queue never took the rest";
  // The last message must have been read before the server closes (its
  // close resets the connection, which would drop what was not read yet).
  ASSERT_TRUE(events.waitFor(sent, 60s)) << events.count(Connection::messageReceived) << " of "
                                         << sent << " messages came";
  pair.server->stop();
  pair.server.reset();
  ASSERT_TRUE(events.waitFor(sent + 1, 20s)) << "the close was not told";
  const auto received = events.events();
  ASSERT_EQ(received.size(), sent + 1);
  for (uint32_t i = 0; i < sent; ++i) {
    ASSERT_EQ(received[i].kind, Connection::messageReceived) << i;
    ASSERT_EQ(numberIn(*received[i].message), i) << "messages lost or out of order";
  }
  EXPECT_EQ(received.back().kind, Connection::connectionClosed);
  EXPECT_FALSE(*serverClosed) << "the server was given up";
  pair.client->setEventCallback({});
}

}  // namespace
