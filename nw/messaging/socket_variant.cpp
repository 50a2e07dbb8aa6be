#include "socket_variant.h"

#include <openssl/ssl.h>

namespace Zorvan::Nw {

TcpSocket& lowestLayer(SocketVariant& socket) {
  if (auto* tls = std::get_if<TlsSocket>(&socket))
    return tls->stream->next_layer();
  return std::get<TcpSocket>(socket);
}

TlsStream& switchToTls(SocketVariant& socket, std::shared_ptr<boost::asio::ssl::context> context) {
  auto stream = std::make_unique<TlsStream>(std::move(std::get<TcpSocket>(socket)), *context);
  TlsStream& tls = *stream;
  socket = TlsSocket{std::move(context), std::move(stream)};
  return tls;
}

void sendCloseNotify(TlsStream& stream) {
  boost::system::error_code ignored;
  // A peer that never answers close_notify would otherwise hold the calling
  // thread, usually one of the library's two I/O threads, for ever.
  stream.next_layer().non_blocking(true, ignored);
  SSL* ssl = stream.native_handle();
  SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
  stream.shutdown(ignored);
}

}  // namespace Zorvan::Nw
