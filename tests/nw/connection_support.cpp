/*
 * Builds the sockets and connections that the tests work on and collects the events these report.
 * A connection is made from a socket already connected on loopback, to the Python peer or to an
 * acceptor in this process, and is handed back unstarted so that a test can set its callback
 * first; ConnectedHandle starts its own. Callbacks write to a log under a mutex, from which the
 * test's thread reads.
 */
#include "connection_support.h"

#include "server_support.h"

#include "messaging/connection_handle.h"

#include "support/bytes.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <sstream>
#include <sys/socket.h>

namespace Zorvan::Test {

Nw::TcpSocket connectLoopback(uint16_t port) {
  Nw::TcpSocket socket(Nw::libraryIoContext()->context());
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  return socket;
}

namespace {

// Has the peer accept while the socket connects, then makes the connection.
template <typename Make>
auto connectToPeer(PythonPeer& peer, Make make) {
  // Accept is posted, not commanded, because its answer comes only once a socket has connected,
  // and this thread is the one that connects. The reply must then be taken here, or the next
  // command would get it as its own answer.
  const uint16_t port = peer.listen();
  peer.post("accept");
  auto connection = make(connectLoopback(port));
  peer.reply();
  return connection;
}

}  // namespace

std::shared_ptr<Nw::ClientConnection> connectClient(PythonPeer& peer, bool legacy) {
  return connectToPeer(peer, [&](Nw::TcpSocket socket) {
    return std::make_shared<Nw::ClientConnection>(std::move(socket), legacy);
  });
}

std::shared_ptr<Nw::ServerConnection> connectServer(PythonPeer& peer, const std::string& name) {
  return connectToPeer(peer, [&](Nw::TcpSocket socket) {
    return std::make_shared<Nw::ServerConnection>(name, std::move(socket));
  });
}

ConnectionPair connectPair(bool tls) {
  auto& context = Nw::libraryIoContext()->context();
  // Port 0 has the system choose a free port. The acceptor listens from here on, so the connect
  // below completes in the backlog and one thread can connect first and accept after.
  boost::asio::ip::tcp::acceptor acceptor(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  Nw::TcpSocket near = connectLoopback(acceptor.local_endpoint().port());
  Nw::TcpSocket far(context);
  acceptor.accept(far);
  if (!tls)
    return {std::make_shared<Nw::ClientConnection>(std::move(near), false),
            std::make_shared<Nw::ServerConnection>("pair", std::move(far))};
  namespace ssl = boost::asio::ssl;
  const ServerCertificate& certificate = ServerCertificate::get();
  auto serverContext = std::make_shared<ssl::context>(ssl::context::tls_server);
  serverContext->use_certificate_chain_file(certificate.certificatePath);
  serverContext->use_private_key_file(certificate.keyPath, ssl::context::pem);
  auto clientContext = std::make_shared<ssl::context>(ssl::context::tls_client);
  for (auto* context : {serverContext.get(), clientContext.get()})
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_3_VERSION);
  // The context is copied, not moved, into the first member, as the stream built after it still
  // needs it.
  Nw::TlsSocket clientSide{clientContext, std::make_unique<Nw::TlsStream>(std::move(near), *clientContext)};
  Nw::TlsSocket serverSide{serverContext, std::make_unique<Nw::TlsStream>(std::move(far), *serverContext)};
  // Each handshake blocks until the other side answers, so each has a thread of its own; run one
  // after the other, the first would never return.
  auto clientHandshake = std::async(std::launch::async, [&] {
    clientSide.stream->handshake(ssl::stream_base::client);
  });
  auto serverHandshake = std::async(std::launch::async, [&] {
    serverSide.stream->handshake(ssl::stream_base::server);
  });
  // A side that fails leaves the other waiting for ever: shutting both
  // sockets down ends its wait, and get() reports what failed.
  if (clientHandshake.wait_for(std::chrono::seconds(60)) != std::future_status::ready ||
      serverHandshake.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::shutdown(clientSide.stream->next_layer().native_handle(), SHUT_RDWR);
    ::shutdown(serverSide.stream->next_layer().native_handle(), SHUT_RDWR);
  }
  clientHandshake.get();
  serverHandshake.get();
  return {std::make_shared<Nw::ClientConnection>(Nw::SocketVariant(std::move(clientSide)), false),
          std::make_shared<Nw::ServerConnection>("pair", Nw::SocketVariant(std::move(serverSide)))};
}

void EventRecorder::attach(Nw::Connection& connection) {
  connection.setEventCallback([log = m_log](int32_t kind, zorvan_nw_message* handle) {
    std::shared_ptr<Nw::Message> message;
    // The callback owns the handle: it keeps the message by its shared pointer, then deletes the
    // handle. An event without a message comes with null and is logged with a null message.
    if (handle != nullptr) {
      message = handle->message;
      delete handle;
    }
    std::lock_guard lock(log->mutex);
    log->events.push_back({kind, std::move(message)});
    log->changed.notify_all();
  });
}

// n counts everything since attach, not what is new: a test that has seen two events waits for the
// next with 3.
bool EventRecorder::waitFor(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_log->mutex);
  return m_log->changed.wait_for(lock, limit, [&] { return m_log->events.size() >= n; });
}

std::vector<EventRecorder::Event> EventRecorder::events() {
  std::lock_guard lock(m_log->mutex);
  return m_log->events;
}

size_t EventRecorder::count(int32_t kind) {
  std::lock_guard lock(m_log->mutex);
  size_t n = 0;
  for (const Event& event : m_log->events)
    n += event.kind == kind;
  return n;
}

std::string sha256Hex(const uint8_t* data, size_t size) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data, size, digest);
  return hex(digest, sizeof digest);
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  std::istringstream stream(line);
  for (std::string word; stream >> word;)
    result.push_back(word);
  return result;
}

// peer is declared before connection, so it is ready when connectClient uses it and outlives this
// reference to the connection.
ConnectedHandle::ConnectedHandle() : connection(connectClient(peer, false)) {
  EXPECT_EQ(connection->start(), 0);
  handle = Nw::newConnectionHandle(connection);
  // The connection's own host-name announcement.
  EXPECT_EQ(words(peer.command("recv"))[1], "5");
}

ConnectedHandle::~ConnectedHandle() {
  if (handle != nullptr) {
    zorvan_nw_connection_set_event_callback(handle, nullptr, nullptr);
    EXPECT_EQ(zorvan_nw_connection_delete(handle), 0);
  }
}

// The data is a four-byte length in this machine's byte order, then the name: 'ab' goes out as
// 020000006162 on a little-endian one.
void ConnectedHandle::announceHostName(const std::string& name) {
  std::string data(4, '\0');
  const auto length = static_cast<uint32_t>(name.size());
  std::memcpy(data.data(), &length, 4);
  data += name;
  std::string hex;
  // unsigned char, as a plain char above 0x7f could widen to a negative int and print as ffffff80,
  // cut to ff.
  for (unsigned char c : data) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  peer.command("send 5 0xD0 0 0 " + hex);
}

void CallbackEvents::record(int32_t kind, zorvan_nw_message* message, void* user) {
  auto& events = *static_cast<CallbackEvents*>(user);
  uint32_t command = 0;
  if (message != nullptr) {
    zorvan_nw_message_command(message, &command);
    zorvan_nw_message_delete(message);
  }
  std::lock_guard lock(events.mutex);
  events.seen.emplace_back(kind, command);
  // Opened after the event is logged, so a test woken by it finds the close in seen.
  if (kind == ZORVAN_NW_CONNECTION_EVENT_CLOSED)
    events.closed.open();
}

}  // namespace Zorvan::Test
