// Connections ended while data is still arriving: handles deleted from other
// threads, owners that drop their last reference, and the library stopped
// with reads pending. No completion may touch a connection that is gone.
#include "connection_support.h"

#include "messaging/connection_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;

namespace {

constexpr uint32_t burstCommand = 400;

// Small messages that the read-ahead takes several at a time, and a few
// whose data is read in pieces after their header.
void sendBurst(Connection& connection, uint32_t seed) {
  static const std::vector<uint8_t> large(70000, 0x5A);
  for (uint32_t i = 0; i < 24; ++i) {
    const uint32_t value = seed * 100 + i;
    if (i % 8 == 7)
      connection.send(Message::createEvent(burstCommand, static_cast<uint32_t>(large.size()),
                                           large.data()));
    else
      connection.send(Message::createEvent(burstCommand, sizeof value, &value));
  }
}

void dropEvents(Connection& connection) {
  connection.setEventCallback([](int32_t, zorvan_nw_message* handle) { delete handle; });
}

TEST(ConnectionTeardownTest, HandlesDeletedOnOtherThreadsWhileBothSidesSend) {
  NwLibrary library;
  constexpr int pairCount = 24;
  std::vector<ConnectionPair> pairs;
  for (int i = 0; i < pairCount; ++i)
    pairs.push_back(connectPair());
  for (auto& pair : pairs) {
    dropEvents(*pair.client);
    dropEvents(*pair.server);
    pair.client->start();
    pair.server->start();
  }
  // Both sides send while the handles go, each on a thread of its own.
  std::vector<std::thread> threads;
  for (int i = 0; i < pairCount; ++i) {
    threads.emplace_back([&, i] {
      ConnectionPair pair = std::move(pairs[i]);
      sendBurst(*pair.client, static_cast<uint32_t>(i));
      sendBurst(*pair.server, static_cast<uint32_t>(i));
      zorvan_nw_connection* client = newConnectionHandle(std::move(pair.client));
      zorvan_nw_connection* server = newConnectionHandle(std::move(pair.server));
      for (zorvan_nw_connection* handle : {server, client}) {
        ASSERT_EQ(zorvan_nw_connection_set_event_callback(handle, nullptr, nullptr), kOk);
        ASSERT_EQ(zorvan_nw_connection_delete(handle), kOk);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
}

// The owner lets go from inside its own event callback, on the I/O thread,
// with more messages already read ahead behind the one delivered.
TEST(ConnectionTeardownTest, AnOwnerDeletesItsHandleFromItsCallbackWithMessagesReadAhead) {
  NwLibrary library;
  constexpr int pairCount = 16;
  std::vector<std::shared_ptr<ClientConnection>> clients;
  std::vector<std::atomic<zorvan_nw_connection*>> servers(pairCount);
  for (int i = 0; i < pairCount; ++i) {
    ConnectionPair pair = connectPair();
    dropEvents(*pair.client);
    servers[i] = newConnectionHandle(pair.server);
    ASSERT_EQ(zorvan_nw_connection_set_event_callback(
                  servers[i].load(),
                  [](int32_t, zorvan_nw_message* message, void* user) {
                    zorvan_nw_message_delete(message);
                    auto* slot = static_cast<std::atomic<zorvan_nw_connection*>*>(user);
                    zorvan_nw_connection* handle = slot->exchange(nullptr);
                    if (handle == nullptr)
                      return;
                    zorvan_nw_connection_set_event_callback(handle, nullptr, nullptr);
                    zorvan_nw_connection_delete(handle);
                  },
                  &servers[i]),
              kOk);
    sendBurst(*pair.client, static_cast<uint32_t>(i));
    pair.client->start();
    pair.server->start();
    clients.push_back(std::move(pair.client));
  }
  ASSERT_TRUE(eventually([&] {
    for (const auto& handle : servers)
      if (handle.load() != nullptr)
        return false;
    return true;
  }));
  for (auto& client : clients)
    sendBurst(*client, 7);
}

TEST(ConnectionTeardownTest, LibraryStopsWithReadsPendingOnConnectionsNobodyHolds) {
  // Several rounds: each leaves connections reading when the library stops,
  // their only owners the reads themselves.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    NwLibrary library;
    for (int i = 0; i < 12; ++i) {
      ConnectionPair pair = connectPair();
      dropEvents(*pair.client);
      dropEvents(*pair.server);
      pair.client->start();
      pair.server->start();
      sendBurst(*pair.client, static_cast<uint32_t>(i));
      sendBurst(*pair.server, static_cast<uint32_t>(i));
      // Every third pair is stopped on one side only.
      if (i % 3 == 0)
        pair.server->stop();
    }
  }
}

TEST(ConnectionTeardownTest, TlsWritesToAPeerThatResetRaiseNoSignal) {
  NwLibrary library;
  auto pair = connectPair(true);
  EventRecorder events;
  events.attach(*pair.client);
  pair.client->start();
  // The server side goes with a reset: the client's writes then fail with
  // ECONNRESET and EPIPE, which must not raise SIGPIPE and end the program.
  pair.server.reset();
  const std::vector<uint8_t> bytes(4096, 0x33);
  for (int i = 0; i < 64 && events.count(Connection::connectionClosed) == 0; ++i)
    pair.client->send(Message::createEvent(burstCommand, static_cast<uint32_t>(bytes.size()), bytes.data()));
  ASSERT_TRUE(events.waitFor(1)) << "the reset was never reported";
  for (int i = 0; i < 8; ++i)
    pair.client->send(Message::createEvent(burstCommand, static_cast<uint32_t>(bytes.size()), bytes.data()));
  EXPECT_EQ(events.count(Connection::connectionClosed), 1u);
  pair.client->setEventCallback(nullptr);
}

}  // namespace
