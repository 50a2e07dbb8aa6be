// A client's whole life through the C interface, plain and over TLS:
// connect, messages both ways, a request and its response, events, a
// callback that removes itself and deletes its connection, and nothing of
// the library left running after delete and fini.
#include "client_support.h"

#include "support/gate.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace Zorvan::Test;

namespace {

using ClientEndToEndTest = ClientWorldTest;

struct Events {
  zorvan_nw_connection* connection = nullptr;
  std::atomic<int> messages{0};
  std::atomic<uint32_t> lastCommand{0};
  std::atomic<int> deleteStatus{-99};
  Gate deleted;
};

// Takes one message, then removes itself and deletes its connection.
void takeOneAndLeave(int32_t kind, zorvan_nw_message* message, void* user) {
  auto& events = *static_cast<Events*>(user);
  if (message != nullptr) {
    uint32_t command = 0;
    zorvan_nw_message_command(message, &command);
    events.lastCommand = command;
    zorvan_nw_message_delete(message);
  }
  events.messages += kind == ZORVAN_NW_CONNECTION_EVENT_MESSAGE;
  zorvan_nw_connection_set_event_callback(events.connection, nullptr, nullptr);
  events.deleteStatus = zorvan_nw_connection_delete(events.connection);
  events.deleted.open();
}

void runConversation(bool tls) {
  const TestCertificates& certificates = TestCertificates::get();
  PythonPeer peer;
  ClientOutcome outcome;
  const uint16_t port = peer.listen();
  peer.post("accept");
  const std::string host = "tls.test:" + std::to_string(port);
  ASSERT_EQ(zorvan_nw_client_connect(host.c_str(), tls, ClientOutcome::onStatus, nullptr,
                                     &outcome, &outcome.connection, &outcome.client),
            0);
  peer.reply();
  if (tls) {
    peer.command("send 4 0x50 0 9 -");
    peer.command("recv");
    peer.command("starttls " + certificates.path("name-chain.pem") + " " +
                 certificates.path("name.key"));
  }
  peer.command("send 3 0xD0 0 0 -");
  ASSERT_EQ(outcome.waitStatus(), 0);
  zorvan_nw_connection* connection = outcome.connection;
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(words(peer.command("recv"))[1], "5");

  // A message from the library, compressed as the peer sees it.
  std::string big(100000, 'z');
  zorvan_nw_message* message = nullptr;
  zorvan_nw_message_new_event(1000, static_cast<uint32_t>(big.size()), big.data(), &message);
  EXPECT_EQ(zorvan_nw_connection_send_message(connection, message), 0);
  zorvan_nw_message_delete(message);
  const std::vector<std::string> got = words(peer.command("recvhash"));
  EXPECT_EQ(got[1], "1000");
  EXPECT_NE(std::stoi(got[2]) & 0x08, 0);  // compressed on the way
  EXPECT_EQ(got[5], "7a7a7a7a7a7a7a7a");

  // A request answered by the peer.
  zorvan_nw_message* request = nullptr;
  zorvan_nw_message_new_request(1001, 1, "?", &request);
  uint32_t id = 0;
  zorvan_nw_message_request_id(request, &id);
  peer.post("recv");
  std::thread answer([&] {
    peer.reply();
    peer.command("send 1001 0x90 0 " + std::to_string(id) + " 2a");
  });
  zorvan_nw_message* response = nullptr;
  EXPECT_EQ(zorvan_nw_connection_send_message_and_wait_for_response(connection, request, &response,
                                                                    60),
            0);
  answer.join();
  zorvan_nw_message_delete(request);
  ASSERT_NE(response, nullptr);
  uint8_t* data = nullptr;
  zorvan_nw_message_data(response, &data);
  EXPECT_EQ(data[0], 0x2a);
  zorvan_nw_message_delete(response);

  // An event from the peer; its callback leaves and deletes the handle.
  Events events;
  events.connection = connection;
  outcome.connection = nullptr;
  ASSERT_EQ(zorvan_nw_connection_set_event_callback(connection, takeOneAndLeave, &events), 0);
  peer.command("sendz 1002 0xD0 0 0 " + std::string(2000, 'a'));
  ASSERT_TRUE(events.deleted.waitFor(std::chrono::seconds(60)));
  EXPECT_EQ(events.lastCommand.load(), 1002u);
  EXPECT_EQ(events.deleteStatus.load(), 0);
  EXPECT_NE(peer.command("closed 60"), "open");
}

TEST_F(ClientEndToEndTest, PlainAndTlsConversationsLeaveNothingRunning) {
  // Threads without the library, counted inside this test's namespace.
  zorvan_nw_fini();
  const size_t before = liveThreads().size();
  zorvan_nw_init();
  runConversation(false);
  runConversation(true);
  zorvan_nw_fini();
  EXPECT_EQ(liveThreads().size(), before);
  zorvan_nw_init();
}

}  // namespace
