// The server role of the set-up exchange against the Python peer, which
// plays the client from the wire format alone: a library server's plain
// and TLS set-ups, what ends them, and the server role that a cloud-server
// client takes on its outgoing connection.
#include "client_support.h"
#include "server_support.h"

#include "setup/client.h"
#include "setup/connection_setup_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

using namespace Zorvan::Test;

namespace {

using ServerSetupTest = ServerWorldTest;


// Flags bytes as the peer prints them.
constexpr int kRequest = 0x50;
constexpr int kResponse = 0x90;
constexpr int kEvent = 0xD0;

std::string hex(const std::string& text) {
  std::ostringstream out;
  for (const unsigned char c : text) {
    static const char digits[] = "0123456789abcdef";
    out << digits[c >> 4] << digits[c & 15];
  }
  return text.empty() ? "-" : out.str();
}

// A library server on loopback, started plain or with the test
// certificate.
class TestServer {
public:
  TestServer(NewConnections* accepted, bool tls, const char* name = "setup-server") {
    EXPECT_EQ(zorvan_nw_server_new(name, "127.0.0.1", 0, &m_handle.server), kOk);
    if (accepted != nullptr) {
      EXPECT_EQ(zorvan_nw_server_set_new_connection_callback(
                    m_handle.server, NewConnections::onNewConnection, accepted),
                kOk);
    }
    const ServerCertificate& pem = ServerCertificate::get();
    EXPECT_EQ(tls ? zorvan_nw_server_start_ssl(m_handle.server, pem.certificate.c_str(),
                                               pem.key.c_str(), nullptr)
                  : zorvan_nw_server_start(m_handle.server),
              kOk);
  }
  std::string connectCommand() const { return "connect " + std::to_string(serverPort(m_handle.server)); }
  zorvan_nw_server* handle() { return m_handle.server; }

private:
  ServerHandle m_handle;
};

// A fresh server and a Python peer connected to it. The peer is started
// first, so that it inherits none of the server's sockets.
struct Session {
  Session(NewConnections* accepted, bool tls, const char* name = "setup-server")
      : server(accepted, tls, name) {
    peer.command(server.connectCommand());
  }
  PythonPeer peer;
  TestServer server;
};

// The fields of the peer's 'recv' reply: msg CMD FLAGS RES ERR ID LEN HEX.
struct Received {
  uint32_t command;
  int flags;
  uint32_t id;
  std::string data;
};

Received receive(PythonPeer& peer) {
  const std::vector<std::string> w = words(peer.command("recv"));
  return {static_cast<uint32_t>(std::stoul(w.at(1))), std::stoi(w.at(2)),
          static_cast<uint32_t>(std::stoul(w.at(5))), w.at(7)};
}

// The next message with command, skipping others (the host-name event).
Received receiveCommand(PythonPeer& peer, uint32_t command) {
  for (int i = 0; i < 8; ++i) {
    Received r = receive(peer);
    if (r.command == command)
      return r;
  }
  ADD_FAILURE() << "no message with command " << command;
  return {};
}

void expectReadyEvent(PythonPeer& peer) {
  const Received ready = receive(peer);
  EXPECT_EQ(ready.command, 3u);
  EXPECT_EQ(ready.flags, kEvent);
  EXPECT_EQ(ready.id, 0u);
  EXPECT_EQ(ready.data, "-");
}

// Reads the start-TLS request and returns its request id.
uint32_t expectStartTlsRequest(PythonPeer& peer) {
  const Received request = receive(peer);
  EXPECT_EQ(request.command, 4u);
  EXPECT_EQ(request.flags, kRequest);
  EXPECT_EQ(request.data, "-");
  return request.id;
}

std::string serverNameOver(PythonPeer& peer) {
  peer.command("send 1 0x50 0 77 -");
  const Received answer = receiveCommand(peer, 1);
  EXPECT_EQ(answer.flags, kResponse);
  EXPECT_EQ(answer.id, 77u);
  return answer.data;
}

TEST_F(ServerSetupTest, PlainServerSendsTheReadyEventToASilentPeer) {
  NewConnections accepted;
  Session session(&accepted, false);
  PythonPeer& peer = session.peer;
  expectReadyEvent(peer);
  // The peer has not sent a byte, yet it has a running connection.
  ASSERT_NE(accepted.waitFor(0), nullptr);
  EXPECT_EQ(receive(peer).command, 5u);  // the server's host name
  EXPECT_EQ(serverNameOver(peer), hex("setup-server"));
}

TEST_F(ServerSetupTest, TlsAcceptsAnyResponseAndClosesAPeerThatRefuses) {
  struct Case {
    const char* name;
    std::string answer;  // after 'send 4 FLAGS ERR ', the id and data follow
    bool tls;
  };
  const Case cases[] = {
      {"same id", "0x90 0 {id} -", true},
      {"other id with data", "0x90 0 12345 0102030405", true},
      // A server started with TLS never runs a connection in plain text:
      // anyone between the two could otherwise strip TLS this way.
      {"refused", "0x91 3 {id} -", false},
      {"refused with another code and id", "0x91 -7 99 abcd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewConnections accepted;
    Session session(&accepted, true);
    PythonPeer& peer = session.peer;
    const uint32_t id = expectStartTlsRequest(peer);
    std::string answer = c.answer;
    if (const size_t at = answer.find("{id}"); at != std::string::npos)
      answer.replace(at, 4, std::to_string(id));
    peer.command("send 4 " + answer);
    if (!c.tls) {
      EXPECT_EQ(peer.command("closed 60", 90), "eof");
      EXPECT_EQ(accepted.count(), 0u);
      continue;
    }
    EXPECT_EQ(peer.command("tlsclient " + ServerCertificate::get().certificatePath),
              "tls TLSv1.3");
    expectReadyEvent(peer);
    ASSERT_NE(accepted.waitFor(0), nullptr);
    EXPECT_EQ(serverNameOver(peer), hex("setup-server"));
  }
}

TEST_F(ServerSetupTest, WrongFirstMessageOrOversizedHeaderClosesWithoutCallback) {
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      // A legacy peer announces its host name at once.
      {"legacy host-name event", "send 5 0xD0 0 0 0400000070656572"},
      {"request instead of response", "send 4 0x50 0 1 -"},
      {"response to another command", "send 3 0x90 0 1 -"},
      {"event with command 4", "send 4 0xD0 0 0 -"},
      // A response with command 4 announcing one byte over the limit.
      {"oversized header", "sendraw 04000000900000000100000001000010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewConnections accepted;
    Session session(&accepted, true);
    PythonPeer& peer = session.peer;
    expectStartTlsRequest(peer);
    peer.command(c.line);
    EXPECT_EQ(peer.command("closed 60", 90), "eof");
    EXPECT_EQ(accepted.count(), 0u);
  }
}

TEST_F(ServerSetupTest, PlainServerServesALegacyPeer) {
  NewConnections accepted;
  Session session(&accepted, false);
  PythonPeer& peer = session.peer;
  peer.command("send 5 0xD0 0 0 0400000070656572");
  expectReadyEvent(peer);
  zorvan_nw_connection* connection = accepted.waitFor(0);
  ASSERT_NE(connection, nullptr);
  const char* name = nullptr;
  ASSERT_TRUE(eventually(
      [&] { return zorvan_nw_connection_get_remote_hostname(connection, &name) == kOk; }));
  EXPECT_EQ(std::string(name), "peer");
}

// Records the messages of one connection, from inside the new-connection
// callback on.
struct Inbox {
  static void onEvent(int32_t kind, zorvan_nw_message* message, void* user) {
    auto& self = *static_cast<Inbox*>(user);
    uint32_t command = 0;
    if (message != nullptr) {
      zorvan_nw_message_command(message, &command);
      zorvan_nw_message_delete(message);
    }
    std::lock_guard lock(self.mutex);
    if (kind == ZORVAN_NW_CONNECTION_EVENT_MESSAGE)
      self.commands.push_back(command);
    self.changed.notify_all();
  }
  bool waitFor(size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return commands.size() >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> commands;
};

TEST_F(ServerSetupTest, EventCallbackSetInsideTheNewConnectionCallbackMissesNothing) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    Inbox inbox;
    NewConnections accepted;
    accepted.setHook([&](zorvan_nw_connection* connection) {
      EXPECT_EQ(zorvan_nw_connection_set_event_callback(connection, Inbox::onEvent, &inbox), kOk);
    });
    Session session(&accepted, tls);
    PythonPeer& peer = session.peer;
    if (tls) {
      const uint32_t id = expectStartTlsRequest(peer);
      peer.command("send 4 0x90 0 " + std::to_string(id) + " -");
      peer.command("tlsclient");
    }
    expectReadyEvent(peer);
    // At once, before the library can have done anything more.
    for (int i = 0; i < 20; ++i)
      peer.command("send " + std::to_string(300 + i) + " 0xD0 0 0 0" + std::to_string(i % 10));
    ASSERT_TRUE(inbox.waitFor(20));
    std::lock_guard lock(inbox.mutex);
    for (uint32_t i = 0; i < 20; ++i)
      EXPECT_EQ(inbox.commands.at(i), 300 + i);
  }
}

TEST_F(ServerSetupTest, ConnectionWithoutCallbackDropsMessagesAndAnswersCommands) {
  Session session(nullptr, false, "unheard");
  PythonPeer& peer = session.peer;
  expectReadyEvent(peer);
  // Application messages nobody can take must not hold an I/O thread.
  for (int i = 0; i < 4; ++i)
    peer.command("send 300 0xD0 0 0 00");
  peer.command("send 301 0x50 0 5 00");
  EXPECT_EQ(serverNameOver(peer), hex("unheard"));
  EXPECT_EQ(serverNameOver(peer), hex("unheard"));
}

// The bound on a set-up, shortened for the test.
class ShortServerSetupLimit {
public:
  explicit ShortServerSetupLimit(std::chrono::milliseconds limit)
      : m_saved(Zorvan::Nw::ConnectionSetupServerServer::timeLimit()) {
    Zorvan::Nw::ConnectionSetupServerServer::setTimeLimit(limit);
  }
  ~ShortServerSetupLimit() { Zorvan::Nw::ConnectionSetupServerServer::setTimeLimit(m_saved); }

private:
  std::chrono::steady_clock::duration m_saved;
};

TEST_F(ServerSetupTest, StalledSetUpIsEndedAtTheBound) {
  ShortServerSetupLimit limit(std::chrono::milliseconds(300));
  NewConnections accepted;
  TestServer server(&accepted, true);
  // Silent after the request, and silent after agreeing to TLS. The peers
  // are started first: a child started later would inherit the server's
  // end of the earlier connections and keep them open.
  PythonPeer silent;
  PythonPeer stalled;
  PythonPeer quick;
  silent.command(server.connectCommand());
  expectStartTlsRequest(silent);
  stalled.command(server.connectCommand());
  const uint32_t id = expectStartTlsRequest(stalled);
  stalled.command("send 4 0x90 0 " + std::to_string(id) + " -");
  EXPECT_EQ(silent.command("closed 60", 90), "eof");
  EXPECT_EQ(stalled.command("closed 60", 90), "eof");
  EXPECT_EQ(accepted.count(), 0u);

  // A finished set-up is not touched by the bound.
  quick.command(server.connectCommand());
  const uint32_t quickId = expectStartTlsRequest(quick);
  quick.command("send 4 0x90 0 " + std::to_string(quickId) + " -");
  quick.command("tlsclient");
  expectReadyEvent(quick);
  ASSERT_NE(accepted.waitFor(0), nullptr);
  EXPECT_EQ(serverNameOver(quick), hex("setup-server"));
}

// The cloud-server role: the library connects out, writes its preamble and
// plays the server of the set-up exchange; the Python peer plays the client.
class CloudServerAttempt {
public:
  explicit CloudServerAttempt(PythonPeer& peer) {
    const uint16_t port = peer.listen();
    peer.post("accept");
    const ServerCertificate& pem = ServerCertificate::get();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(zorvan_nw_client_connect_cloud_server(
                  host.c_str(), "hello", 5, pem.certificate.c_str(), pem.key.c_str(), nullptr,
                  ClientOutcome::onStatus, &outcome, &outcome.connection, &outcome.client),
              kOk);
    peer.reply();
    EXPECT_EQ(peer.command("recvraw 5"), "raw " + hex("hello"));
  }
  ClientOutcome outcome;
};

TEST_F(ServerSetupTest, CloudServerRoleHandsOverAfterTls) {
  PythonPeer peer;
  CloudServerAttempt attempt(peer);
  const uint32_t id = expectStartTlsRequest(peer);
  peer.command("send 4 0x90 0 " + std::to_string(id + 1000) + " -");
  EXPECT_EQ(peer.command("tlsclient " + ServerCertificate::get().certificatePath), "tls TLSv1.3");
  expectReadyEvent(peer);
  ASSERT_EQ(attempt.outcome.waitStatus(), kOk);
  ASSERT_NE(attempt.outcome.connectionAtStatus, nullptr);
  EXPECT_EQ(receive(peer).command, 5u);

  zorvan_nw_message* message = nullptr;
  zorvan_nw_message_new_event(1234, 3, "abc", &message);
  EXPECT_EQ(zorvan_nw_connection_send_message(attempt.outcome.connection, message), kOk);
  zorvan_nw_message_delete(message);
  const Received got = receiveCommand(peer, 1234);
  EXPECT_NE(got.data.find(hex("abc")), std::string::npos);
  EXPECT_EQ(attempt.outcome.statuses().size(), 1u);
}

TEST_F(ServerSetupTest, CloudServerRoleReportsEachFailureOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // "{id}" is the request's id
    zorvan_nw_status status;
  };
  const Case cases[] = {
      {"refused", {"send 4 0x91 2 {id} -"}, ZORVAN_NW_STATUS_TLS_ERROR},
      {"legacy host-name event", {"send 5 0xD0 0 0 0400000070656572"},
       ZORVAN_NW_STATUS_UNKNOWN_ERROR},
      {"oversized header", {"sendraw 04000000900000000100000001000010"},
       ZORVAN_NW_STATUS_UNKNOWN_ERROR},
      {"closed", {"close"}, ZORVAN_NW_STATUS_UNKNOWN_ERROR},
      // A TLS record that is no handshake.
      {"handshake", {"send 4 0x90 0 {id} -", "sendraw 170303000501020304ff"},
       ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PythonPeer peer;
    CloudServerAttempt attempt(peer);
    const uint32_t id = expectStartTlsRequest(peer);
    for (std::string line : c.lines) {
      if (const size_t at = line.find("{id}"); at != std::string::npos)
        line.replace(at, 4, std::to_string(id));
      peer.command(line);
    }
    EXPECT_EQ(attempt.outcome.waitStatus(), c.status);
    if (c.lines[0] != "close") {
      EXPECT_NE(peer.command("closed 60", 90), "open");
    }
    EXPECT_EQ(attempt.outcome.statuses(), std::vector<zorvan_nw_status>{c.status});
    EXPECT_EQ(attempt.outcome.connection, nullptr);
  }
}

TEST_F(ServerSetupTest, CloudServerRoleEndsAtTheBound) {
  const auto saved = Zorvan::Nw::Client::setupTimeLimit();
  Zorvan::Nw::Client::setSetupTimeLimit(std::chrono::milliseconds(300));
  {
    PythonPeer peer;
    CloudServerAttempt attempt(peer);
    expectStartTlsRequest(peer);
    EXPECT_EQ(attempt.outcome.waitStatus(), ZORVAN_NW_STATUS_TIMEOUT);
    EXPECT_NE(peer.command("closed 60", 90), "open");
    EXPECT_EQ(attempt.outcome.statuses(), std::vector<zorvan_nw_status>{ZORVAN_NW_STATUS_TIMEOUT});
  }
  Zorvan::Nw::Client::setSetupTimeLimit(saved);
}

}  // namespace
