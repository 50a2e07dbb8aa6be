#include "connection_setup_server.h"

#include "messaging/io_context.h"
#include "messaging/server_connection.h"
#include "server.h"

#include <boost/asio/dispatch.hpp>

#include <atomic>

namespace Zorvan::Nw {
namespace {

std::atomic<std::chrono::steady_clock::duration> g_timeLimit{std::chrono::seconds(30)};

}  // namespace

void ConnectionSetupServerServer::setTimeLimit(std::chrono::steady_clock::duration limit) {
  g_timeLimit = limit;
}

std::chrono::steady_clock::duration ConnectionSetupServerServer::timeLimit() {
  return g_timeLimit.load();
}

void ConnectionSetupServerServer::begin(std::shared_ptr<Server> server, TcpSocket socket,
                                        std::shared_ptr<TlsContext> tlsContext) {
  auto setup = std::make_shared<ConnectionSetupServerServer>(std::move(server), std::move(socket),
                                                             std::move(tlsContext));
  // Started on the strand, so that the time limit cannot close the socket
  // while the first write is being issued.
  boost::asio::dispatch(setup->strand(), [setup] {
    setup->startTimer();
    setup->start();
  });
}

ConnectionSetupServerServer::ConnectionSetupServerServer(std::shared_ptr<Server> server,
                                                         TcpSocket socket,
                                                         std::shared_ptr<TlsContext> tlsContext)
    // A server started with TLS never runs a connection in plain text: a
    // peer that declines it is closed, since anyone between the two could
    // otherwise strip TLS by answering for the peer.
    : ConnectionSetupServer(boost::asio::make_strand(libraryContext()), std::move(socket),
                            tlsContext, tlsContext != nullptr),
      m_server(std::move(server)),
      m_timer(strand()) {}

ConnectionSetupServerServer::~ConnectionSetupServerServer() = default;

void ConnectionSetupServerServer::startTimer() {
  m_timer.expires_after(timeLimit());
  // A weak reference: the timer alone must not keep the set-up alive.
  std::weak_ptr<ConnectionSetupServer> weak = weak_from_this();
  m_timer.async_wait([weak](const boost::system::error_code& error) {
    if (error)
      return;
    if (auto self = weak.lock())
      self->abort();
  });
}

void ConnectionSetupServerServer::setupFinished() {
  m_timer.cancel();
  auto connection = std::make_shared<ServerConnection>(m_server->name(), std::move(socket()));
  // The callback gets its handle before the connection reads anything, so
  // an event callback set inside it misses no message.
  if (m_server->notifyNewConnection(connection))
    connection->start();
}

}  // namespace Zorvan::Nw
