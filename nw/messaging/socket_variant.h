#pragma once

#include "asio.h"

#include "tls_stream.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <variant>

namespace Zorvan::Nw {

// A TLS stream and the context it was made with. The context is declared
// first so that it outlives the stream that still refers to it.
struct TlsSocket {
  std::shared_ptr<boost::asio::ssl::context> context;
  std::unique_ptr<TlsStream> stream;
};

// The byte stream of a connection: a plain TCP socket (index 0) or a TLS
// stream over one (index 1). Destroying it closes the socket.
using SocketVariant = std::variant<TcpSocket, TlsSocket>;

// The TCP socket at the bottom of either alternative.
TcpSocket& lowestLayer(SocketVariant& socket);

// Moves the plain socket the variant holds into a new TLS stream made with
// context, which the variant then holds; returns that stream.
TlsStream& switchToTls(SocketVariant& socket, std::shared_ptr<boost::asio::ssl::context> context);

// Calls f with the stream that messages are read from and written to: the
// TLS stream when there is one, else the TCP socket.
template <typename F>
decltype(auto) withStream(SocketVariant& socket, F&& f) {
  if (auto* tls = std::get_if<TlsSocket>(&socket))
    return std::forward<F>(f)(*tls->stream);
  return std::forward<F>(f)(std::get<TcpSocket>(socket));
}

}  // namespace Zorvan::Nw
