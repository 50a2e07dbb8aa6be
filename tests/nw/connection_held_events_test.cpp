// Events of a connection that has no event callback yet: held in order for
// the callback set later, bounded, and never a reason for an I/O thread to
// wait while every other connection of the process needs it.
#include "connection_support.h"

#include <gtest/gtest.h>

#include <cstring>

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

TEST(ConnectionHeldEventsTest, PastTheBoundTheOldestMessagesGoAndTheCloseStays) {
  NwLibrary library;
  ConnectionPair pair = connectPair();
  pair.client->start();
  pair.server->start();
  const uint32_t sent = Connection::heldMessageLimit + 100;
  for (uint32_t i = 0; i < sent; ++i)
    pair.server->send(numbered(i));
  // Every message is read before the peer closes (its close resets the
  // connection, which would drop what was not read yet).
  ASSERT_TRUE(eventually([&] { return pair.client->statistics().rxMessageCount > sent; }));
  pair.server->stop();
  pair.server.reset();
  std::this_thread::sleep_for(100ms);
  EventRecorder events;
  events.attach(*pair.client);
  ASSERT_TRUE(events.waitFor(Connection::heldMessageLimit + 1, 20s));
  std::this_thread::sleep_for(50ms);
  const auto received = events.events();
  ASSERT_EQ(received.size(), Connection::heldMessageLimit + 1);
  // The newest messages, in order, then the closed notice.
  for (size_t i = 0; i < Connection::heldMessageLimit; ++i) {
    ASSERT_EQ(received[i].kind, Connection::messageReceived) << i;
    ASSERT_EQ(numberIn(*received[i].message), sent - Connection::heldMessageLimit + i) << i;
  }
  EXPECT_EQ(received.back().kind, Connection::connectionClosed);
  pair.client->setEventCallback({});
}

}  // namespace
