// Servers through the C interface: argument checks and their order, address
// and port choice, one start only, and the library's own client served
// with the server's name.
#include "client_support.h"
#include "server_support.h"

#include "setup/server_handle.h"
#include "support/handler_hold.h"

#include <gtest/gtest.h>

#include "support/python.h"
#include "support/temporary_directory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <atomic>
#include <climits>
#include <thread>

using namespace Zorvan::Test;

namespace {

using ServerTest = ServerWorldTest;

constexpr zorvan_nw_status kStarted = ZORVAN_NW_STATUS_SERVER_ALREADY_STARTED;

// Only has to be a non-null callback: its one use is a call that is refused for its null server,
// so it does not run there.
void ignoreConnection(void*, zorvan_nw_connection* connection) {
  zorvan_nw_connection_delete(connection);
}

std::string localHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the array is offered. The last byte stays zero, which ends the text even if
  // a long name is cut off without a terminator.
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
  // The request stays with the caller, so it is deleted before the status is checked, on success
  // and failure alike.
  zorvan_nw_message_delete(request);
  // The failure is returned as text, so a comparison with the expected name fails and prints the
  // status in its message.
  if (status != kOk)
    return "status " + std::to_string(status);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  zorvan_nw_message_data(response, &data);
  zorvan_nw_message_data_size(response, &size);
  // Built from pointer and length, as the data is not assumed to end in a zero, and copied before
  // the response is deleted.
  std::string name(reinterpret_cast<const char*>(data), size);
  zorvan_nw_message_delete(response);
  return name;
}

// A plain TEST on purpose: the fixture would start the library. It also depends on earlier tests
// having stopped the library again, as ServerWorldTest's tear-down does.
TEST(ServerUninitialisedTest, EveryExportAnswersNotInitialised) {
  constexpr zorvan_nw_status kNotInit = ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
  zorvan_nw_server* out = nullptr;
  EXPECT_EQ(zorvan_nw_server_new("s", "127.0.0.1", 0, &out), kNotInit);
  // With each argument bad, the answer is still "not initialised", so that check comes before the
  // look at the arguments.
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
  // A missing name or address gives another status than a missing output pointer, and the output
  // stays null.
  EXPECT_EQ(zorvan_nw_server_new(nullptr, "127.0.0.1", 0, &out), ZORVAN_NW_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(zorvan_nw_server_new("s", nullptr, 0, &out), ZORVAN_NW_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(out, nullptr);

  // The TLS texts are looked at before the handle.
  EXPECT_EQ(zorvan_nw_server_start_ssl(nullptr, "c", nullptr, nullptr), kNull);
  EXPECT_EQ(zorvan_nw_server_start_ssl(nullptr, nullptr, "k", nullptr), kNull);
  // The same null handle as above, but now both texts are there and the status changes from kNull
  // to kInvalid. That difference is what shows the order of the two checks.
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
  // Despite its name, the server just created is a working one; the ServerHandle only makes sure
  // it is deleted at the end of the test.
  ServerHandle keep;
  keep.server = empty;
  // Value-initialised, so the handle itself is valid memory while the reference inside it is
  // empty. The calls below must notice that instead of following it.
  auto* hollow = new zorvan_nw_server{};
  EXPECT_EQ(zorvan_nw_server_start(hollow), kInvalid);
  EXPECT_EQ(zorvan_nw_server_start_ssl(hollow, "c", "k", nullptr), kInvalid);
  EXPECT_EQ(zorvan_nw_server_start_ssl_file(hollow, "c", "k", nullptr), kInvalid);
  EXPECT_EQ(zorvan_nw_server_set_new_connection_callback(hollow, nullptr, nullptr), kInvalid);
  EXPECT_EQ(zorvan_nw_server_delete(hollow), kInvalid);
  // The refused delete above must have left the struct alone; had it freed it, this would be a
  // double free.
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
  // Each case gets a handle of its own, so a server that was created is deleted before the next
  // address is tried.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("address '") + c.address + "'");
    ServerHandle handle;
    EXPECT_EQ(zorvan_nw_server_new("s", c.address, 0, &handle.server), c.status);
    if (c.status != kOk) {
      // A failed creation must leave the output null, or ServerHandle would delete something that
      // is not a server.
      EXPECT_EQ(handle.server, nullptr);
      continue;
    }
    ASSERT_NE(handle.server, nullptr);
    // Port 0 was asked for, yet a real port is known before any start, so the address is bound on
    // creation.
    EXPECT_NE(serverPort(handle.server), 0);
  }

  ServerHandle first;
  // A fixed port is fine here, because the test's private namespace has no other program that
  // could hold it.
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

// Needs a veth pair as well as lo, so it builds its own network instead of using the fixture, and
// skips in the same way.
TEST(ServerInterfaceTest, InterfaceNameBindsThatInterfacesAddress) {
  IsolatedNetwork network({.veths = {{"zsrv0", "zsrv1", "10.61.0.1/24", "10.61.1.1/24"}}});
  if (const std::string why = network.whyNotIsolated(); !why.empty())
    GTEST_SKIP() << why;
  // Declared after the network and therefore destroyed before it, which keeps the library's life
  // inside the namespace.
  NwLibrary library;
  struct Case {
    const char* address;
    const char* bound;
  };
  const Case cases[] = {{"zsrv0", "10.61.0.1"}, {"zsrv1", "10.61.1.1"}, {"10.61.1.1", "10.61.1.1"},
                        {"lo", "127.0.0.1"}};
  // The locals of a round are destroyed in reverse order: the server first, then the collector its
  // callback writes to. That also frees port 5450 for the next round.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    PythonPeer peer;
    PythonPeer elsewhere;
    NewConnections accepted;
    ServerHandle handle;
    ASSERT_EQ(zorvan_nw_server_new("s", c.address, 5450, &handle.server), kOk);
    ASSERT_EQ(zorvan_nw_server_set_new_connection_callback(
                  handle.server, NewConnections::onNewConnection, &accepted),
              kOk);
    ASSERT_EQ(zorvan_nw_server_start(handle.server), kOk);
    peer.command(std::string("connect 5450 ") + c.bound);
    zorvan_nw_connection* connection = accepted.waitFor(0);
    ASSERT_NE(connection, nullptr);
    const char* local = nullptr;
    ASSERT_EQ(zorvan_nw_connection_get_local_address(connection, &local), kOk);
    // The accepted connection reports the address it was reached at, which shows the name was
    // resolved to the right interface.
    EXPECT_STREQ(local, c.bound);
    // Bound to that address alone.
    const char* other = std::string(c.bound) == "127.0.0.1" ? "10.61.0.1" : "127.0.0.1";
    EXPECT_THROW(elsewhere.command(std::string("connect 5450 ") + other), std::runtime_error);
  }
}

// Two names are involved: the one given to the server, asked for with command 1, and the host's
// own, which the connection reports as its remote host name.
TEST_F(ServerTest, LibraryClientGetsAServerThatTellsItsName) {
  NewConnections accepted;
  ServerHandle handle;
  ASSERT_EQ(newLoopbackServer(handle, accepted, "bench-7"), kOk);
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
  // The host name may arrive after the set-up is reported, hence the polling. It has to be an
  // ASSERT, because the next check builds a string from the pointer.
  ASSERT_TRUE(eventually(
      [&] { return zorvan_nw_connection_get_remote_hostname(outcome.connection, &name) == kOk; }));
  EXPECT_EQ(std::string(name), localHostName());
  uint16_t clientPort = 0;
  uint16_t remotePort = 0;
  zorvan_nw_connection_get_local_port(outcome.connection, &clientPort);
  zorvan_nw_connection_get_remote_port(server, &remotePort);
  // Equal ports prove that the client's handle and the accepted handle are the two ends of one
  // connection.
  EXPECT_EQ(clientPort, remotePort);

  // Deleting the server leaves the connection it handed out running.
  EXPECT_EQ(zorvan_nw_server_delete(handle.release()), kOk);
  // Asked again after the delete. The accepted handle belongs to the collector, so the connection
  // does not depend on the server's handle.
  EXPECT_EQ(askServerName(outcome.connection), "bench-7");
}

// The first message a peer that connected to a server receives: 3 for
// the ready event of a plain set-up, 4 for the start-TLS request.
std::string firstCommand(PythonPeer& peer) { return words(peer.command("recv")).at(1); }

TEST_F(ServerTest, StartsOnceAndKeepsItsFirstCallback) {
  PythonPeer peer;
  const ServerCertificate& pem = ServerCertificate::get();
  NewConnections first;
  NewConnections second;
  ServerHandle handle;
  ASSERT_EQ(zorvan_nw_server_new("s", "127.0.0.1", 0, &handle.server), kOk);
  zorvan_nw_server* server = handle.server;
  // The collector called second is registered first and replaced below, so a connection reaching
  // it would mean that the replacement had no effect.
  ASSERT_EQ(zorvan_nw_server_set_new_connection_callback(server, NewConnections::onNewConnection,
                                                         &second),
            kOk);
  // Replaced before the start: the later one counts.
  ASSERT_EQ(zorvan_nw_server_set_new_connection_callback(server, NewConnections::onNewConnection,
                                                         &first),
            kOk);
  EXPECT_EQ(zorvan_nw_server_start(server), kOk);
  // The calls from here on carry valid arguments, so only the server's state can be the reason for
  // refusing them.
  EXPECT_EQ(zorvan_nw_server_start(server), kStarted);
  EXPECT_EQ(zorvan_nw_server_start_ssl(server, pem.certificate.c_str(), pem.key.c_str(), nullptr),
            kStarted);
  EXPECT_EQ(zorvan_nw_server_start_ssl_file(server, pem.certificatePath.c_str(),
                                            pem.keyPath.c_str(), nullptr),
            kStarted);
  EXPECT_EQ(zorvan_nw_server_set_new_connection_callback(server, NewConnections::onNewConnection,
                                                         &second),
            kStarted);
  // Clearing the callback is refused as well: after the start it can be neither replaced nor
  // removed.
  EXPECT_EQ(zorvan_nw_server_set_new_connection_callback(server, nullptr, nullptr), kStarted);

  peer.command("connect " + std::to_string(serverPort(server)));
  EXPECT_EQ(firstCommand(peer), "3");  // still plain
  EXPECT_NE(first.waitFor(0), nullptr);
  // Looked at only after the first collector has its connection, so a zero here does not merely
  // mean that nothing was delivered yet.
  EXPECT_EQ(second.count(), 0u);
}

TEST_F(ServerTest, ConcurrentStartsGiveOneSuccess) {
  const ServerCertificate& pem = ServerCertificate::get();
  using Start = std::function<zorvan_nw_status(zorvan_nw_server*)>;
  const Start plain = [](zorvan_nw_server* s) { return zorvan_nw_server_start(s); };
  const Start tls = [&](zorvan_nw_server* s) {
    return zorvan_nw_server_start_ssl(s, pem.certificate.c_str(), pem.key.c_str(), nullptr);
  };
  // Plain against plain, plain against TLS and TLS against TLS. With 30 rounds and the index taken
  // modulo 3, each pair runs ten times.
  const std::pair<Start, Start> pairs[] = {{plain, plain}, {plain, tls}, {tls, tls}};
  for (int round = 0; round < 30; ++round) {
    const Start& a = pairs[round % 3].first;
    const Start& b = pairs[round % 3].second;
    ServerHandle handle;
    ASSERT_EQ(zorvan_nw_server_new("s", "127.0.0.1", 0, &handle.server), kOk);
    std::atomic<int> ready{0};
    auto run = [&](const Start& start) {
      ++ready;
      // Both threads count themselves in and spin until the other has arrived, so the two starts
      // overlap as closely as possible.
      while (ready.load() < 2) {
      }
      return start(handle.server);
    };
    // A placeholder that is neither of the two expected results, so a start that did not report
    // would show. It is read only after the join.
    zorvan_nw_status first = -99;
    std::thread other([&] { first = run(a); });
    const zorvan_nw_status second = run(b);
    other.join();
    // Either thread may win, so the results are compared without regard to order: the lower one
    // must be kStarted and the higher one kOk.
    EXPECT_EQ(std::min(first, second), kStarted) << "round " << round;
    EXPECT_EQ(std::max(first, second), kOk) << "round " << round;
  }
}

// Creating the server already makes it listen, so a peer can connect before the start. The
// callback may still be set after that, and the waiting connection must reach it.
TEST_F(ServerTest, BacklogClientIsServedOnceStarted) {
  PythonPeer peer;
  NewConnections accepted;
  ServerHandle handle;
  ASSERT_EQ(zorvan_nw_server_new("s", "127.0.0.1", 0, &handle.server), kOk);
  // Connected by the system's backlog before anything accepts it.
  peer.command("connect " + std::to_string(serverPort(handle.server)));
  ASSERT_EQ(zorvan_nw_server_set_new_connection_callback(
                handle.server, NewConnections::onNewConnection, &accepted),
            kOk);
  // The peer is connected by now, yet nothing is handed out before the start.
  EXPECT_EQ(accepted.count(), 0u);
  ASSERT_EQ(zorvan_nw_server_start(handle.server), kOk);
  EXPECT_EQ(firstCommand(peer), "3");
  EXPECT_NE(accepted.waitFor(0), nullptr);
}

// Seven ways to fail are each tried twice on a new server, which then has to start normally. This
// covers both the status of the failure and the state it leaves behind.
TEST_F(ServerTest, FailedTlsLoadLeavesTheServerAsItWas) {
  const ServerCertificate& pem = ServerCertificate::get();
  TemporaryDirectory directory;
  const std::string other = directory.file("other.key");
  // Same type and curve as the real key, so the load can fail only because the key does not belong
  // to the certificate.
  runCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + other);
  const std::string otherKey = runCommand("cat " + other);
  const std::string dh = directory.file("dh.pem");
  runCommand("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out " + dh);
  const std::string dhText = runCommand("cat " + dh);
  // Only the path is made; no file is written there.
  const std::string missing = directory.file("missing.pem");

  // Each load fails with the status of an OpenSSL error.
  struct Case {
    const char* name;
    std::function<zorvan_nw_status(zorvan_nw_server*)> start;
  };
  const std::string certificate = pem.certificate;
  const std::string key = pem.key;
  // The functions capture the texts and paths by reference, so those locals have to be declared
  // before the table and outlive it.
  const Case failures[] = {
      {"certificate not PEM",
       [&](zorvan_nw_server* s) { return zorvan_nw_server_start_ssl(s, "not pem", key.c_str(), nullptr); }},
      {"key not PEM",
       [&](zorvan_nw_server* s) { return zorvan_nw_server_start_ssl(s, certificate.c_str(), "x", nullptr); }},
      {"key of another certificate",
       [&](zorvan_nw_server* s) {
         return zorvan_nw_server_start_ssl(s, certificate.c_str(), otherKey.c_str(), nullptr);
       }},
      {"DH parameters not PEM",
       [&](zorvan_nw_server* s) {
         return zorvan_nw_server_start_ssl(s, certificate.c_str(), key.c_str(), "not pem");
       }},
      {"missing certificate file",
       [&](zorvan_nw_server* s) {
         return zorvan_nw_server_start_ssl_file(s, missing.c_str(), pem.keyPath.c_str(), nullptr);
       }},
      {"missing key file",
       [&](zorvan_nw_server* s) {
         return zorvan_nw_server_start_ssl_file(s, pem.certificatePath.c_str(), missing.c_str(),
                                                nullptr);
       }},
      {"missing DH file",
       [&](zorvan_nw_server* s) {
         return zorvan_nw_server_start_ssl_file(s, pem.certificatePath.c_str(),
                                                pem.keyPath.c_str(), missing.c_str());
       }},
  };
  // DH parameters are optional: null and the empty string both count as none, for texts as well as
  // for files.
  const Case successes[] = {
      {"texts", [&](zorvan_nw_server* s) {
         return zorvan_nw_server_start_ssl(s, certificate.c_str(), key.c_str(), nullptr);
       }},
      {"texts, empty DH", [&](zorvan_nw_server* s) {
         return zorvan_nw_server_start_ssl(s, certificate.c_str(), key.c_str(), "");
       }},
      {"texts with DH", [&](zorvan_nw_server* s) {
         return zorvan_nw_server_start_ssl(s, certificate.c_str(), key.c_str(), dhText.c_str());
       }},
      {"files", [&](zorvan_nw_server* s) {
         return zorvan_nw_server_start_ssl_file(s, pem.certificatePath.c_str(),
                                                pem.keyPath.c_str(), "");
       }},
      {"files with DH", [&](zorvan_nw_server* s) {
         return zorvan_nw_server_start_ssl_file(s, pem.certificatePath.c_str(),
                                                pem.keyPath.c_str(), dh.c_str());
       }},
  };
  // A failure, then a TLS start that works, or a plain start that stays
  // plain.
  for (size_t i = 0; i < std::size(failures); ++i) {
    const Case& failure = failures[i];
    for (const bool thenTls : {true, false}) {
      // Seven failures share five ways to succeed. Numbers 0 to 4 take them in turn, and 5 and 6
      // go back to "texts" and "texts, empty DH", so each way runs at least once.
      const Case& success = successes[i % std::size(successes)];
      SCOPED_TRACE(std::string(failure.name) + (thenTls ? ", then " + std::string(success.name)
                                                        : ", then plain"));
      PythonPeer peer;
      NewConnections accepted;
      ServerHandle handle;
      ASSERT_EQ(newLoopbackServer(handle, accepted), kOk);
      EXPECT_EQ(failure.start(handle.server), ZORVAN_NW_STATUS_BOOST_UNKNOWN);
      // The second try must fail in the same way. Had the first one marked the server as started,
      // kStarted would come back here.
      EXPECT_EQ(failure.start(handle.server), ZORVAN_NW_STATUS_BOOST_UNKNOWN);
      EXPECT_EQ(thenTls ? success.start(handle.server) : zorvan_nw_server_start(handle.server),
                kOk);
      peer.command("connect " + std::to_string(serverPort(handle.server)));
      // The first message tells the mode: "3" on a plain server, "4" when the server asks for
      // start-TLS. A setting left behind by the failed TLS load would show as "4" after the plain
      // start.
      const std::string first = words(peer.command("recv")).at(1);
      if (!thenTls) {
        EXPECT_EQ(first, "3");
        continue;
      }
      ASSERT_EQ(first, "4");
      // Answers the start-TLS request; the server waits for this before the handshake, so it has
      // to come ahead of tlsclient.
      peer.command("send 4 0x90 0 1 -");
      EXPECT_EQ(peer.command("tlsclient " + pem.certificatePath), "tls TLSv1.3");
      // The ready event follows inside TLS, and after it the connection reaches the callback as on
      // a plain server.
      EXPECT_EQ(firstCommand(peer), "3");
      EXPECT_NE(accepted.waitFor(0), nullptr);
    }
  }
}

// Uses TLS because it gives a set-up that stops at a known point: the server has sent its request
// and waits for the peer. The test can then delete the server with three set-ups half done.
TEST_F(ServerTest, NoCallbackOnceDeleteReturns) {
  const ServerCertificate& pem = ServerCertificate::get();
  std::vector<std::unique_ptr<PythonPeer>> peers;
  for (int i = 0; i < 3; ++i)
    peers.push_back(std::make_unique<PythonPeer>());
  PythonPeer late;
  NewConnections accepted;
  ServerHandle handle;
  ASSERT_EQ(zorvan_nw_server_new("s", "127.0.0.1", 0, &handle.server), kOk);
  // Read now, because the server is gone when the late peer needs the port.
  const uint16_t port = serverPort(handle.server);
  ASSERT_EQ(zorvan_nw_server_set_new_connection_callback(
                handle.server, NewConnections::onNewConnection, &accepted),
            kOk);
  ASSERT_EQ(zorvan_nw_server_start_ssl(handle.server, pem.certificate.c_str(), pem.key.c_str(),
                                       nullptr),
            kOk);
  // Set-ups under way: each waits for its peer's start-TLS response.
  for (auto& peer : peers) {
    peer->command("connect " + std::to_string(port));
    // Receiving the request proves that the server has accepted this peer and is in the middle of
    // its set-up, not merely that the peer sits in the backlog.
    ASSERT_EQ(firstCommand(*peer), "4");
  }
  // Returns although the three set-ups are still open: it does not wait for peers that have yet to
  // answer.
  ASSERT_EQ(zorvan_nw_server_delete(handle.release()), kOk);
  // They finish, and close instead of reaching the callback, whose user
  // data may be gone by now.
  for (auto& peer : peers) {
    peer->command("send 4 0x90 0 1 -");
    peer->command("tlsclient");
    EXPECT_EQ(firstCommand(*peer), "3");
    EXPECT_EQ(peer->command("closed 60", 90), "eof");
  }
  // Checked after the three connections have closed, so none of them can still be on its way to
  // the callback.
  EXPECT_EQ(accepted.count(), 0u);
  // And nothing new is accepted.
  EXPECT_THROW(late.command("connect " + std::to_string(port)), std::runtime_error);
}

TEST_F(ServerTest, DeleteWaitsForACallbackInProgress) {
  PythonPeer peer;
  PythonPeer second;
  NewConnections accepted;
  std::atomic<bool> callbackDone{false};
  ServerHandle handle;
  // Released before the handle's delete waits for the callback, however
  // the test ends.
  HandlerHold hold;
  // Stops inside the callback until the test lets go, and sets the flag only afterwards. The flag
  // therefore tells whether the callback got past the hold.
  accepted.setHook([&callbackDone, point = hold.point()](zorvan_nw_connection*) {
    point->stopHere();
    callbackDone = true;
  });
  ASSERT_EQ(newLoopbackServer(handle, accepted), kOk);
  ASSERT_EQ(zorvan_nw_server_start(handle.server), kOk);
  peer.command("connect " + std::to_string(serverPort(handle.server)));
  // Without this wait the delete could run before the callback began, and there would be nothing
  // for it to wait for.
  ASSERT_TRUE(hold.waitReached()) << "the callback was never called";

  std::atomic<bool> deleted{false};
  bool doneWhenDeleted = false;
  // Ownership passes to the deleter thread, so the handle's destructor must not delete the server
  // too.
  zorvan_nw_server* server = handle.release();
  std::thread deleter([&] {
    EXPECT_EQ(zorvan_nw_server_delete(server), kOk);
    // A plain bool is enough: this thread writes it, and the test reads it only after the join.
    doneWhenDeleted = callbackDone.load();
    deleted = true;
  });
  // Gives a delete that does not wait the time to return and be noticed. A slow deleter thread can
  // only hide such a fault, not cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(deleted.load());
  hold.release();
  deleter.join();
  EXPECT_TRUE(doneWhenDeleted);
  // The handle is stored after the hook, as the last part of the callback. Finding it here shows
  // that the delete waited for the whole callback and not just the hook.
  EXPECT_EQ(accepted.count(), 1u);

  // Deleting from inside the callback does not wait for itself.
  NewConnections inside;
  ServerHandle own;
  ASSERT_EQ(zorvan_nw_server_new("s", "127.0.0.1", 0, &own.server), kOk);
  // Released at once, because the hook deletes this server and the handle must not do so again.
  zorvan_nw_server* ownServer = own.release();
  std::atomic<zorvan_nw_status> deleteStatus{-99};
  inside.setHook([&](zorvan_nw_connection*) { deleteStatus = zorvan_nw_server_delete(ownServer); });
  ASSERT_EQ(zorvan_nw_server_set_new_connection_callback(ownServer, NewConnections::onNewConnection,
                                                         &inside),
            kOk);
  // Read before the start: once started, the callback may delete the handle.
  const uint16_t ownPort = serverPort(ownServer);
  ASSERT_EQ(zorvan_nw_server_start(ownServer), kOk);
  second.command("connect " + std::to_string(ownPort));
  // The handle is stored only after the hook has returned, so once it is seen the delete has
  // finished and its status can be read.
  ASSERT_NE(inside.waitFor(0), nullptr);
  EXPECT_EQ(deleteStatus.load(), kOk);
}

TEST_F(ServerTest, DeleteRacingSetUpsLeavesNoLateCallback) {
  // Every client loads the trust store, though none of them uses it: a
  // small one keeps the many attempts quick.
  const char* saved = std::getenv("SSL_CERT_FILE");
  // Copied, since setenv may invalidate the pointer that getenv returned.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("SSL_CERT_FILE", ServerCertificate::get().certificatePath.c_str(), 1);
  // Restores the variable on each way out, a failed ASSERT included. The flag separates a variable
  // that was unset from one that was set to nothing; only the latter is set again.
  struct Restore {
    std::string value;
    bool had;
    ~Restore() {
      if (had)
        setenv("SSL_CERT_FILE", value.c_str(), 1);
      else
        unsetenv("SSL_CERT_FILE");
    }
  } restore{previous, saved != nullptr};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<ClientOutcome>> clients;
    std::atomic<bool> deleted{false};
    std::atomic<int> late{0};
    NewConnections accepted;
    // Counts callbacks that run after the delete has returned. The flag is raised only after that
    // return, so a callback the delete still waited for is not counted.
    accepted.setHook([&](zorvan_nw_connection*) { late += deleted.load() ? 1 : 0; });
    ServerHandle handle;
    ASSERT_EQ(newLoopbackServer(handle, accepted), kOk);
    ASSERT_EQ(zorvan_nw_server_start(handle.server), kOk);
    const std::string host = "127.0.0.1:" + std::to_string(serverPort(handle.server));
    // Thirty-two connects are started without waiting for any of them, so many set-ups are at
    // different stages when the delete comes.
    for (int i = 0; i < 32; ++i) {
      clients.push_back(std::make_unique<ClientOutcome>());
      ClientOutcome& c = *clients.back();
      ASSERT_EQ(zorvan_nw_client_connect(host.c_str(), false, ClientOutcome::onStatus, nullptr,
                                         &c, &c.connection, &c.client),
                kOk);
    }
    // Shifts the moment of the delete: round 0 deletes after the first connection has arrived,
    // round 3 after the fourth.
    ASSERT_NE(accepted.waitFor(round), nullptr);
    ASSERT_EQ(zorvan_nw_server_delete(handle.release()), kOk);
    deleted = true;
    // Every attempt ends one way or the other.
    for (auto& c : clients)
      EXPECT_TRUE(c->waitStatus().has_value());
    // Read only once each client has its status, which leaves late callbacks time to show up.
    EXPECT_EQ(late.load(), 0);
  }
}

// Lowers the soft limit of open descriptors to the lowest free one, so that
// the next accept fails; restores it when destroyed.
class DescriptorsExhausted {
public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit lowered = m_saved;
    // With 0 to 11 open, the lowest free number is 12 and becomes the limit. The next descriptor
    // would be 12, which is not below it, so it is refused, while those already open keep working.
    // Only the soft limit changes, so it can be raised again without privileges.
    lowered.rlim_cur = lowestFreeDescriptor();
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorsExhausted() { restore(); }
  // Sets the saved limits again, so calling it a second time does no harm.
  void restore() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
  // The kernel hands out the lowest free descriptor, and refuses it when
  // it is not below the limit.
  static rlim_t lowestFreeDescriptor() {
    int fd = 0;
    // F_GETFD only asks about a descriptor and fails for one that is not open. Gaps further up do
    // not matter, because those numbers are above the new limit as well.
    while (fcntl(fd, F_GETFD) != -1)
      ++fd;
    return static_cast<rlim_t>(fd);
  }
  rlimit m_saved{};
};

TEST_F(ServerTest, AcceptGoesOnAfterDescriptorsRanOut) {
  PythonPeer peer;
  NewConnections accepted;
  ServerHandle handle;
  // The server, the peer and their descriptors must exist before the limit drops; nothing new
  // could be opened afterwards.
  ASSERT_EQ(newLoopbackServer(handle, accepted), kOk);
  const std::string connect = "connect " + std::to_string(serverPort(handle.server));
  {
    DescriptorsExhausted exhausted;
    // The start itself must succeed under the limit. The peer can still connect, since it is a
    // separate process with its own limit and the kernel completes the connection.
    ASSERT_EQ(zorvan_nw_server_start(handle.server), kOk);
    // The connection waits in the backlog while every accept fails.
    peer.command(connect);
    // Leaves time for accepts to fail before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(accepted.count(), 0u);
  }
  // The limit is back, but nobody connects anew: the server has to try again by itself and find
  // the peer that is still waiting.
  EXPECT_EQ(firstCommand(peer), "3");
  EXPECT_NE(accepted.waitFor(0), nullptr);
}

}  // namespace
