#include "discovery_server.h"

#include "close_on_exec.h"
#include "discovery_datagram.h"

#include <boost/asio/buffer.hpp>

#include <unistd.h>

namespace Zorvan::Nw {

using boost::asio::ip::udp;

std::shared_ptr<DiscoveryServer> DiscoveryServer::create(boost::asio::io_context& context,
                                                         std::string_view name, uint16_t port) {
  std::shared_ptr<DiscoveryServer> server(new DiscoveryServer(context, addDiscoveryPrefix(name)));
  server->m_socket.open(udp::v4());
  setCloseOnExec(server->m_socket);
  server->m_socket.bind(udp::endpoint(udp::v4(), port));
  server->m_port = server->m_socket.local_endpoint().port();
  std::lock_guard lock(server->m_mutex);
  server->startReceive();
  return server;
}

DiscoveryServer::DiscoveryServer(boost::asio::io_context& context, std::string name)
    : m_name(std::move(name)), m_socket(context) {}

void DiscoveryServer::close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
  // Out of the reactor's epoll set first, then closed: an epoll scan running
  // on an I/O thread may hold the socket for a moment, and closing it while
  // still registered could leave the port taken after delete has returned.
  boost::system::error_code ignored;
  const int descriptor = m_socket.release(ignored);
  if (descriptor >= 0)
    ::close(descriptor);
}

void DiscoveryServer::startReceive() {
  // A datagram longer than the buffer is cut to its first bytes, which is
  // enough to tell that it is no probe.
  m_socket.async_receive_from(
      boost::asio::buffer(m_buffer), m_sender,
      [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
        std::lock_guard lock(self->m_mutex);
        if (!self->m_closed)
          self->onReceive(error, size);
      });
}

void DiscoveryServer::onReceive(const boost::system::error_code& error, size_t size) {
  if (error)
    return;
  if (isDiscoveryProbe(m_buffer.data(), size))
    sendAnswer();
  else
    startReceive();
}

void DiscoveryServer::sendAnswer() {
  auto answer = std::make_shared<const std::string>(m_name);
  m_socket.async_send_to(
      boost::asio::buffer(*answer), m_sender,
      [self = shared_from_this(), answer](const boost::system::error_code&, size_t) {
        std::lock_guard lock(self->m_mutex);
        if (!self->m_closed)
          self->onAnswerSent();
      });
}

void DiscoveryServer::onAnswerSent() { startReceive(); }

}  // namespace Zorvan::Nw
