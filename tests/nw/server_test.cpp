// Servers through the C interface: argument checks and their order, address
// and port choice, one start only, and the library's own client served
// with the server's name.
#include "client_support.h"
#include "server_support.h"

#include "setup/server_handle.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>

using namespace Zorvan::Test;

namespace {

using ServerTest = ServerWorldTest;

constexpr zorvan_nw_status kOk = ZORVAN_NW_STATUS_SUCCESS;
constexpr zorvan_nw_status kInvalid = ZORVAN_NW_STATUS_INVALID_HANDLE;
constexpr zorvan_nw_status kNull = ZORVAN_NW_STATUS_NULL_POINTER;
constexpr zorvan_nw_status kStarted = ZORVAN_NW_STATUS_SERVER_ALREADY_STARTED;

void ignoreConnection(void*, zorvan_nw_connection* connection) {
  zorvan_nw_connection_delete(connection);
}

std::string localHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// The connection's answer to command 1: the server's name.
std::string askServerName(zorvan_nw_connection* connection) {
  zorvan_nw_message* request = nullptr;
  zorvan_nw_message_new_request(1, 0, nullptr, &request);
  zorvan_nw_message* response = nullptr;
  const zorvan_nw_status status =
      zorvan_nw_connection_send_message_and_wait_for_response(connection, request, &response, 60);
  zorvan_nw_message_delete(request);
  if (status != kOk)
    return "status " + std::to_string(status);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  zorvan_nw_message_data(response, &data);
  zorvan_nw_message_data_size(response, &size);
  std::string name(reinterpret_cast<const char*>(data), size);
  zorvan_nw_message_delete(response);
  return name;
}

TEST(ServerUninitialisedTest, EveryExportAnswersNotInitialised) {
  constexpr zorvan_nw_status kNotInit = ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
  zorvan_nw_server* out = nullptr;
  EXPECT_EQ(zorvan_nw_server_new("s", "127.0.0.1", 0, &out), kNotInit);
  EXPECT_EQ(zorvan_nw_server_new(nullptr, nullptr, 0, nullptr), kNotInit);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zorvan_nw_server_delete(nullptr), kNotInit);
  EXPECT_EQ(zorvan_nw_server_start(nullptr), kNotInit);
  EXPECT_EQ(zorvan_nw_server_start_ssl(nullptr, nullptr, nullptr, nullptr), kNotInit);
  EXPECT_EQ(zorvan_nw_server_start_ssl_file(nullptr, nullptr, nullptr, nullptr), kNotInit);
  EXPECT_EQ(zorvan_nw_server_set_new_connection_callback(nullptr, nullptr, nullptr), kNotInit);
}

TEST_F(ServerTest, ChecksComeInOrder) {
  zorvan_nw_server* out = nullptr;
  EXPECT_EQ(zorvan_nw_server_new("s", "127.0.0.1", 0, nullptr), kNull);
  EXPECT_EQ(zorvan_nw_server_new(nullptr, "127.0.0.1", 0, &out), ZORVAN_NW_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(zorvan_nw_server_new("s", nullptr, 0, &out), ZORVAN_NW_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(out, nullptr);

  // The TLS texts are looked at before the handle.
  EXPECT_EQ(zorvan_nw_server_start_ssl(nullptr, "c", nullptr, nullptr), kNull);
  EXPECT_EQ(zorvan_nw_server_start_ssl(nullptr, nullptr, "k", nullptr), kNull);
  EXPECT_EQ(zorvan_nw_server_start_ssl(nullptr, "c", "k", nullptr), kInvalid);
  EXPECT_EQ(zorvan_nw_server_start_ssl_file(nullptr, "c", nullptr, nullptr), kNull);
  EXPECT_EQ(zorvan_nw_server_start_ssl_file(nullptr, nullptr, "k", nullptr), kNull);
  EXPECT_EQ(zorvan_nw_server_start_ssl_file(nullptr, "c", "k", nullptr), kInvalid);
  EXPECT_EQ(zorvan_nw_server_delete(nullptr), kInvalid);
  EXPECT_EQ(zorvan_nw_server_start(nullptr), kInvalid);
  EXPECT_EQ(zorvan_nw_server_set_new_connection_callback(nullptr, ignoreConnection, nullptr),
            kInvalid);

  // A handle whose server reference is empty.
  zorvan_nw_server* empty = nullptr;
  ASSERT_EQ(zorvan_nw_server_new("s", "127.0.0.1", 0, &empty), kOk);
  ServerHandle keep;
  keep.server = empty;
  auto* hollow = new zorvan_nw_server{};
  EXPECT_EQ(zorvan_nw_server_start(hollow), kInvalid);
  EXPECT_EQ(zorvan_nw_server_start_ssl(hollow, "c", "k", nullptr), kInvalid);
  EXPECT_EQ(zorvan_nw_server_start_ssl_file(hollow, "c", "k", nullptr), kInvalid);
  EXPECT_EQ(zorvan_nw_server_set_new_connection_callback(hollow, nullptr, nullptr), kInvalid);
  EXPECT_EQ(zorvan_nw_server_delete(hollow), kInvalid);
  delete hollow;
}

TEST_F(ServerTest, AddressIsDottedOrAnInterfaceNamePrefix) {
  struct Case {
    const char* address;
    zorvan_nw_status status;
  };
  // Inside the namespace lo is the only interface with an IPv4 address, so
  // every prefix of its name, the empty one included, binds 127.0.0.1.
  const Case cases[] = {{"127.0.0.1", kOk}, {"0.0.0.0", kOk},  {"lo", kOk},
                        {"l", kOk},         {"", kOk},         {"eth-none", -1},
                        {"::1", -1},        {"127.0.0", -1},   {"127.0.0.1 ", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("address '") + c.address + "'");
    ServerHandle handle;
    EXPECT_EQ(zorvan_nw_server_new("s", c.address, 0, &handle.server), c.status);
    if (c.status != kOk) {
      EXPECT_EQ(handle.server, nullptr);
      continue;
    }
    ASSERT_NE(handle.server, nullptr);
    EXPECT_NE(serverPort(handle.server), 0);
  }

  ServerHandle first;
  ASSERT_EQ(zorvan_nw_server_new("a", "127.0.0.1", 5450, &first.server), kOk);
  ServerHandle second;
  EXPECT_EQ(zorvan_nw_server_new("b", "127.0.0.1", 5450, &second.server),
            ZORVAN_NW_STATUS_ADDRESS_IN_USE);
  EXPECT_EQ(second.server, nullptr);
  EXPECT_EQ(zorvan_nw_server_new("b", "lo", 5450, &second.server), ZORVAN_NW_STATUS_ADDRESS_IN_USE);
  // Once the first is deleted, the port is free again.
  EXPECT_EQ(zorvan_nw_server_delete(first.release()), kOk);
  EXPECT_EQ(zorvan_nw_server_new("b", "127.0.0.1", 5450, &second.server), kOk);
}

TEST_F(ServerTest, LibraryClientGetsAServerThatTellsItsName) {
  NewConnections accepted;
  ServerHandle handle;
  ASSERT_EQ(zorvan_nw_server_new("bench-7", "127.0.0.1", 0, &handle.server), kOk);
  ASSERT_EQ(zorvan_nw_server_set_new_connection_callback(handle.server,
                                                         NewConnections::onNewConnection,
                                                         &accepted),
            kOk);
  ASSERT_EQ(zorvan_nw_server_start(handle.server), kOk);

  ClientOutcome outcome;
  const std::string host = "127.0.0.1:" + std::to_string(serverPort(handle.server));
  ASSERT_EQ(zorvan_nw_client_connect(host.c_str(), false, ClientOutcome::onStatus, nullptr,
                                     &outcome, &outcome.connection, &outcome.client),
            kOk);
  ASSERT_EQ(outcome.waitStatus(), kOk);
  zorvan_nw_connection* server = accepted.waitFor(0);
  ASSERT_NE(server, nullptr);

  EXPECT_EQ(askServerName(outcome.connection), "bench-7");
  const char* name = nullptr;
  ASSERT_TRUE(eventually(
      [&] { return zorvan_nw_connection_get_remote_hostname(outcome.connection, &name) == kOk; }));
  EXPECT_EQ(std::string(name), localHostName());
  uint16_t clientPort = 0;
  uint16_t remotePort = 0;
  zorvan_nw_connection_get_local_port(outcome.connection, &clientPort);
  zorvan_nw_connection_get_remote_port(server, &remotePort);
  EXPECT_EQ(clientPort, remotePort);

  // Deleting the server leaves the connection it handed out running.
  EXPECT_EQ(zorvan_nw_server_delete(handle.release()), kOk);
  EXPECT_EQ(askServerName(outcome.connection), "bench-7");
}

}  // namespace
