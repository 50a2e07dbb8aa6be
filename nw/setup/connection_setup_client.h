#pragma once

#include "client.h"
#include "messaging/message.h"
#include "messaging/socket_variant.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/verify_context.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace Zorvan::Nw {

namespace SetupCommand {
constexpr uint32_t ready = 3;
constexpr uint32_t startTls = 4;
}  // namespace SetupCommand

// Error code of the refusal of a set-up request it does not know.
constexpr int16_t setupRefusalErrorCode = 3;

// The client role of the set-up exchange: it reads the server's set-up
// messages, answers a start-TLS request and switches to TLS, refuses other
// requests, and on the ready event turns its socket into a running
// ClientConnection. It lives only on the one operation it has pending, whose
// completion runs on the client's strand, and reports through the client
// once.
class ConnectionSetupClient : public std::enable_shared_from_this<ConnectionSetupClient> {
public:
  ConnectionSetupClient(std::shared_ptr<Client> client, TcpSocket socket,
                        std::shared_ptr<boost::asio::ssl::context> tlsContext, bool tlsRequested,
                        bool legacy);
  ~ConnectionSetupClient();
  ConnectionSetupClient(const ConnectionSetupClient&) = delete;
  ConnectionSetupClient& operator=(const ConnectionSetupClient&) = delete;

  void readSetupMessage();
  void writeSetupMessage(std::shared_ptr<Message> message);
  void startTLShandshake();
  void finish();
  // Closes the socket, ending the pending operation; for the time limit.
  void abort();

  bool isTlsEstablished() const { return m_tlsEstablished; }

private:
  struct PeerVerifier;

  // The data of a set-up message is never used: it is read away in pieces
  // of this size instead of being held.
  static constexpr size_t discardPiece = 16384;

  void onHeaderRead(const boost::system::error_code& error);
  void discardData();
  void onDataDiscarded(const boost::system::error_code& error, size_t bytes);
  void handleSetupMessage(const MessageHeader& header);
  void answerStartTls(const MessageHeader& header);
  void onHandshake(const boost::system::error_code& error);
  bool verifyCertificate(bool preverified, boost::asio::ssl::verify_context& context);
  void fail(zorvan_nw_status status);
  // Binds a completion to the strand with a reference to this object, and
  // reports -1 for an exception it throws.
  template <typename Completion>
  auto bind(Completion completion);

  std::shared_ptr<Client> m_client;
  SocketVariant m_socket;
  TcpSocket* m_lowestLayer;
  std::shared_ptr<boost::asio::ssl::context> m_tlsContext;
  const bool m_tlsRequested;
  bool m_tlsEstablished = false;
  const bool m_legacy;
  MessageHeader m_header{};
  uint64_t m_dataLeft = 0;
  std::array<uint8_t, discardPiece> m_discard;
};

template <typename Completion>
auto ConnectionSetupClient::bind(Completion completion) {
  return boost::asio::bind_executor(
      m_client->strand(),
      [self = shared_from_this(), completion = std::move(completion)](auto&&... results) mutable {
        // Once the time limit has reported, the socket is closed and
        // nothing is left to do.
        if (self->m_client->hasReported())
          return;
        try {
          completion(results...);
        } catch (const std::exception&) {
          self->fail(ZORVAN_NW_STATUS_UNKNOWN_ERROR);
        }
      });
}

}  // namespace Zorvan::Nw
