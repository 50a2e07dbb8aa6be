/*
 * Runs the server's side of the set-up as a chain of asynchronous steps with one operation pending
 * at a time. start() sends the start-TLS request or, without a context, the ready event; each
 * completion then issues the next step until setupFinished() or end() closes the chain. The
 * completions go through bind(), which keeps the object alive and skips them once m_ended is set,
 * so that flag decides whether anything more happens.
 */
#include "connection_setup_server.h"

#include "connection_setup_client.h"
#include "messaging/message_stream.h"

namespace Zorvan::Nw {

// m_lowestLayer points into m_socket, so m_socket has to stay declared before it.
ConnectionSetupServer::ConnectionSetupServer(Strand strand, TcpSocket socket,
                                             std::shared_ptr<TlsContext> tlsContext,
                                             bool tlsRequired)
    : m_strand(std::move(strand)),
      m_socket(std::move(socket)),
      m_lowestLayer(&lowestLayer(m_socket)),
      m_tlsContext(std::move(tlsContext)),
      m_tlsRequired(tlsRequired) {}

ConnectionSetupServer::~ConnectionSetupServer() = default;

void ConnectionSetupServer::setupFailed(zorvan_nw_status) {}

void ConnectionSetupServer::start() {
  try {
    if (m_tlsContext)
      writeStartTLSRequest();
    else
      writeReadyEvent();
  } catch (const std::exception&) {
    end(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
  }
}

void ConnectionSetupServer::abort() {
  // With the flag set, the completion of the operation that the close cuts short is dropped by
  // bind() and not reported.
  m_ended = true;
  boost::system::error_code ignored;
  m_lowestLayer->close(ignored);
}

void ConnectionSetupServer::end(zorvan_nw_status status) {
  if (m_ended)
    return;
  m_ended = true;
  setupFailed(status);
}

void ConnectionSetupServer::writeStartTLSRequest() {
  auto request = Message::createRequest(SetupCommand::startTls, 0, nullptr);
  // The completion captures request, which keeps the buffer behind wire alive until the write is
  // over.
  const Message& wire = *request;
  asyncWriteAll(*m_lowestLayer, wire.buffer(), wire.bufferSize(),
                bind([this, request](const boost::system::error_code& error, size_t) {
                  if (error)
                    end(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
                  else
                    readStartTLSResponse();
                }));
}

void ConnectionSetupServer::readStartTLSResponse() {
  // Exactly one message: the peer's TLS handshake follows its response at
  // once, and those bytes must stay in the socket for the TLS stream.
  asyncReadMessage(*m_lowestLayer, nullptr, nullptr, shared_from_this(),
                   bind([this](const boost::system::error_code& error,
                               const std::shared_ptr<Message>& response) {
                     if (error || !response)
                       end(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
                     else
                       onStartTLSResponse(*response);
                   }));
}

void ConnectionSetupServer::onStartTLSResponse(const Message& response) {
  // The request id and any data are not looked at.
  if (response.type() != static_cast<uint8_t>(MessageType::response) ||
      response.command() != SetupCommand::startTls) {
    end(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
    return;
  }
  if (!response.isError()) {
    startTLShandshake();
    return;
  }
  // An error response declines TLS: with m_tlsRequired false the ready event goes out on the plain
  // socket, otherwise the set-up fails.
  if (m_tlsRequired) {
    end(ZORVAN_NW_STATUS_TLS_ERROR);
    return;
  }
  writeReadyEvent();
}

void ConnectionSetupServer::startTLShandshake() {
  // Nothing is set on the stream: the server asks the peer for no
  // certificate, and the context's own settings apply.
  TlsStream& tls = switchToTls(m_socket, m_tlsContext);
  // abort() closes through this pointer, so it must follow the socket into the TLS stream.
  m_lowestLayer = &tls.next_layer();
  tls.async_handshake(boost::asio::ssl::stream_base::server,
                      bind([this](const boost::system::error_code& error) {
                        if (error)
                          end(ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED);
                        else
                          writeReadyEvent();
                      }));
}

void ConnectionSetupServer::writeReadyEvent() {
  auto event = Message::createEvent(SetupCommand::ready, 0, nullptr);
  const Message& wire = *event;
  // Sent through whichever stream m_socket holds, so after a handshake the event is encrypted.
  withStream(m_socket, [&](auto& stream) {
    asyncWriteAll(stream, wire.buffer(), wire.bufferSize(),
                  bind([this, event](const boost::system::error_code& error, size_t) {
                    if (error) {
                      end(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
                      return;
                    }
                    setupFinished();
                    // Set last: if setupFinished() throws, bind() calls end(), which reports the
                    // failure only while the flag is still false.
                    m_ended = true;
                  }));
  });
}

}  // namespace Zorvan::Nw
