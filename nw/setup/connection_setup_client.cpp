/*
 * Runs the client's side of the exchange that follows the TCP connect, one message at a time: read
 * the header, throw the payload away, act on the header. A ready event ends the exchange and turns
 * the socket into a connection, a request for TLS is answered and leads into the handshake, and
 * other requests are refused before reading goes on. Success and failure both report through the
 * client, which keeps only the first report. finish() moves the socket out, so no read or write
 * may follow it.
 */
#include "connection_setup_client.h"

#include "messaging/client_connection.h"
#include "messaging/message_stream.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/read.hpp>

#include <algorithm>

namespace Zorvan::Nw {

ConnectionSetupClient::ConnectionSetupClient(std::shared_ptr<Client> client, TcpSocket socket,
                                             std::shared_ptr<boost::asio::ssl::context> tlsContext,
                                             bool tlsRequested, bool legacy)
    : m_client(std::move(client)),
      m_socket(std::move(socket)),
      m_lowestLayer(&lowestLayer(m_socket)),
      m_tlsContext(std::move(tlsContext)),
      m_tlsRequested(tlsRequested),
      m_legacy(legacy) {}

ConnectionSetupClient::~ConnectionSetupClient() = default;

void ConnectionSetupClient::fail(zorvan_nw_status status) { m_client->finish(nullptr, status); }

// Closes the TCP layer without a TLS shutdown. The pending operation then completes with an error,
// and its fail() is dropped if the client has already reported.
void ConnectionSetupClient::abort() {
  boost::system::error_code ignored;
  m_lowestLayer->close(ignored);
}

void ConnectionSetupClient::readSetupMessage() {
  withStream(m_socket, [&](auto& stream) {
    boost::asio::async_read(stream, boost::asio::buffer(&m_header, sizeof m_header),
                            bind([this](const boost::system::error_code& error, size_t) {
                              onHeaderRead(error);
                            }));
  });
}

void ConnectionSetupClient::onHeaderRead(const boost::system::error_code& error) {
  // A header the message format cannot carry leaves nothing sane to read
  // next; ending here keeps the caller from waiting for ever.
  if (error || m_header.dataLength > Message::maxDataSize) {
    fail(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
    return;
  }
  m_dataLeft = m_header.dataLength;
  discardData();
}

// Reads the payload only to reach the next header, in pieces no larger than m_discard: with a
// buffer of 4096 bytes, 10000 would go as 4096, 4096 and 1808. An empty payload goes straight to
// the message.
void ConnectionSetupClient::discardData() {
  if (m_dataLeft == 0) {
    handleSetupMessage(m_header);
    return;
  }
  // The minimum is taken in 64 bits, before the cast, so a large length is not cut short where
  // size_t is narrower.
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(m_dataLeft, m_discard.size()));
  withStream(m_socket, [&](auto& stream) {
    boost::asio::async_read(stream, boost::asio::buffer(m_discard.data(), piece),
                            bind([this](const boost::system::error_code& error, size_t bytes) {
                              onDataDiscarded(error, bytes);
                            }));
  });
}

void ConnectionSetupClient::onDataDiscarded(const boost::system::error_code& error,
                                            size_t bytes) {
  if (error) {
    fail(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
    return;
  }
  m_dataLeft -= bytes;
  discardData();
}

void ConnectionSetupClient::handleSetupMessage(const MessageHeader& header) {
  const auto type = static_cast<MessageType>((header.flags & MessageFlags::typeMask) >>
                                             MessageFlags::typeShift);
  if (type == MessageType::event && header.command == SetupCommand::ready) {
    finish();
    return;
  }
  if (type == MessageType::request && header.command == SetupCommand::startTls) {
    // A second switch has no plain socket left to switch.
    if (std::holds_alternative<TlsSocket>(m_socket)) {
      fail(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
      return;
    }
    answerStartTls(header);
    return;
  }
  if (type == MessageType::request) {
    // Repeats the request's id and command so that the server can match the refusal to what it
    // asked.
    writeSetupMessage(Message::createErrorResponse(header.requestId, header.command,
                                                   setupRefusalErrorCode, 0, nullptr));
    return;
  }
  // A response or another event: the server does not speak this exchange,
  // and waiting on would leave the caller without an answer.
  fail(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
}

void ConnectionSetupClient::answerStartTls(const MessageHeader& header) {
  auto response = Message::createResponse(header.requestId, SetupCommand::startTls, 0, nullptr);
  const Message& wire = *response;
  // The answer goes out in plain, and the handshake waits until all of it is written, since the
  // same socket carries TLS records from then on. The handler holds response because the write
  // reads from its buffer.
  asyncWriteAll(*m_lowestLayer, wire.buffer(), wire.bufferSize(),
                bind([this, response](const boost::system::error_code& error, size_t) {
                  if (error)
                    fail(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
                  else
                    startTLShandshake();
                }));
}

// The next read starts only once this write is complete. The handler's copy of message keeps the
// bytes alive until then.
void ConnectionSetupClient::writeSetupMessage(std::shared_ptr<Message> message) {
  const Message& wire = *message;
  withStream(m_socket, [&](auto& stream) {
    asyncWriteAll(stream, wire.buffer(), wire.bufferSize(),
                  bind([this, message](const boost::system::error_code& error, size_t) {
                    if (error)
                      fail(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
                    else
                      readSetupMessage();
                  }));
  });
}

void ConnectionSetupClient::finish() {
  // The time limit may have reported while the last completion was queued; going on would start a
  // connection that nobody receives.
  if (m_client->hasReported())
    return;
  // A server that says ready without having switched to TLS ends the attempt here, so a caller who
  // asked for TLS never gets a plain connection.
  if (m_tlsRequested && !m_tlsEstablished) {
    fail(ZORVAN_NW_STATUS_TLS_ERROR);
    return;
  }
  auto connection = std::make_shared<ClientConnection>(std::move(m_socket), m_legacy);
  // Started before the report, so the status callback is handed a connection that is already
  // running.
  connection->start();
  m_client->finish(std::move(connection), ZORVAN_NW_STATUS_SUCCESS);
}

}  // namespace Zorvan::Nw
