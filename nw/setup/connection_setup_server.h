#pragma once

#include "messaging/asio.h"
#include "messaging/message.h"
#include "messaging/socket_variant.h"

#include <zorvan/nw.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <memory>

namespace Zorvan::Nw {

class Client;
class Server;

// The server role of the set-up exchange on a freshly connected socket:
// offer TLS when there is a context (falling back to plain on a refusal
// unless TLS is required), run the server side of the handshake, send the
// ready event, and hand the socket on as a running connection.
//
// It lives only on the one operation it has pending. Every completion runs
// on its strand, which the owner's time limit shares, so closing the socket
// for the limit never overlaps a step.
class ConnectionSetupServer : public std::enable_shared_from_this<ConnectionSetupServer> {
public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using TlsContext = boost::asio::ssl::context;

  ConnectionSetupServer(Strand strand, TcpSocket socket, std::shared_ptr<TlsContext> tlsContext,
                        bool tlsRequired);
  virtual ~ConnectionSetupServer();
  ConnectionSetupServer(const ConnectionSetupServer&) = delete;
  ConnectionSetupServer& operator=(const ConnectionSetupServer&) = delete;

  // Writes the start-TLS request, or the ready event when there is no TLS
  // context. Runs on the strand; the object must be shared-owned.
  void start();
  // Ends the set-up without a report: the socket closes and the pending
  // operation fails. Runs on the strand.
  void abort();

protected:
  // Called once when the ready event has been written.
  virtual void setupFinished() = 0;
  // Called at most once, never after setupFinished, with the client role's
  // status for the failure; the default ends silently.
  virtual void setupFailed(zorvan_nw_status status);
  // True when the owner has given up on the set-up already.
  virtual bool isAbandoned() const { return false; }

  Strand& strand() { return m_strand; }
  SocketVariant& socket() { return m_socket; }

private:
  void writeStartTLSRequest();
  void readStartTLSResponse();
  void onStartTLSResponse(const Message& response);
  void startTLShandshake();
  void writeReadyEvent();
  void end(zorvan_nw_status status);
  // Binds a completion to the strand with a reference to this object; a
  // completion after the set-up ended does nothing, one that throws ends it.
  template <typename Completion>
  auto bind(Completion completion);

  Strand m_strand;
  SocketVariant m_socket;
  TcpSocket* m_lowestLayer;
  std::shared_ptr<TlsContext> m_tlsContext;
  const bool m_tlsRequired;
  bool m_ended = false;
};

// The set-up of a socket a Server accepted; hands the connection to the
// Server's new-connection callback. Bounded in time: a set-up not finished
// within the limit is ended and its socket closed.
class ConnectionSetupServerServer final : public ConnectionSetupServer {
public:
  // Makes the set-up and starts it on its own strand.
  static void begin(std::shared_ptr<Server> server, TcpSocket socket,
                    std::shared_ptr<TlsContext> tlsContext);

  ConnectionSetupServerServer(std::shared_ptr<Server> server, TcpSocket socket,
                              std::shared_ptr<TlsContext> tlsContext);
  ~ConnectionSetupServerServer() override;

  // 30 s unless a test shortens it; applies to set-ups begun later.
  static void setTimeLimit(std::chrono::steady_clock::duration limit);
  static std::chrono::steady_clock::duration timeLimit();

private:
  void setupFinished() override;
  void startTimer();

  std::shared_ptr<Server> m_server;
  boost::asio::steady_timer m_timer;
};

// The server role taken by a cloud-server Client on its outgoing
// connection; reports through the Client once. Runs on the Client's strand,
// whose own time limit aborts it.
class ConnectionSetupClientServer final : public ConnectionSetupServer {
public:
  ConnectionSetupClientServer(std::shared_ptr<Client> client, TcpSocket socket,
                              std::shared_ptr<TlsContext> tlsContext, bool tlsRequired);
  ~ConnectionSetupClientServer() override;

private:
  void setupFinished() override;
  void setupFailed(zorvan_nw_status status) override;
  bool isAbandoned() const override;

  std::shared_ptr<Client> m_client;
};

template <typename Completion>
auto ConnectionSetupServer::bind(Completion completion) {
  return boost::asio::bind_executor(
      m_strand,
      [self = shared_from_this(), completion = std::move(completion)](auto&&... results) mutable {
        if (self->m_ended || self->isAbandoned())
          return;
        try {
          completion(results...);
        } catch (const std::exception&) {
          self->end(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
        }
      });
}

}  // namespace Zorvan::Nw
