/*
 * Finds the TCP socket under a connection and swaps plain for TLS in place.
 */
#include "socket_variant.h"

namespace Zorvan::Nw {

TcpSocket& lowestLayer(SocketVariant& socket) {
  if (auto* tls = std::get_if<TlsSocket>(&socket))
    return tls->stream->next_layer();
  return std::get<TcpSocket>(socket);
}

TlsStream& switchToTls(SocketVariant& socket, std::shared_ptr<boost::asio::ssl::context> context) {
  auto stream = std::make_unique<TlsStream>(std::move(std::get<TcpSocket>(socket)), *context);
  // Moving the unique_ptr below leaves the stream where it is, so this reference stays valid.
  TlsStream& tls = *stream;
  socket = TlsSocket{std::move(context), std::move(stream)};
  return tls;
}

}  // namespace Zorvan::Nw
