/*
 * Builds loopback addresses and listening sockets for the test peers.
 */
#include "nwpeer/loopback_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace Zorvan::Test {

sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int listenOnLoopback(int backlog, uint16_t& port, const char* who) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binding to port 0 lets the system pick a free port, which getsockname then writes into
  // address.
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  if (listener < 0 ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0)
      close(listener);
    throw std::runtime_error(std::string(who) + " cannot listen");
  }
  // The caller's port is set only on success, converted from network byte order. The caller owns
  // the returned descriptor and must close it.
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace Zorvan::Test
