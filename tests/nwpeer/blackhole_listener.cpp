/*
 * Fills a listener's backlog with a connection of its own, so that further connects hang until
 * release() accepts that connection.
 */
#include "nwpeer/blackhole_listener.h"

#include "nwpeer/loopback_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace Zorvan::Test {

BlackholeListener::BlackholeListener() {
  // A backlog of 0 holds one connection: the filler's.
  m_listener = listenOnLoopback(0, m_port, "blackhole listener");
  m_filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopbackAddress(m_port);
  if (m_filler < 0 ||
      connect(m_filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run when a constructor throws, so both descriptors are closed here.
    if (m_filler >= 0)
      close(m_filler);
    close(m_listener);
    throw std::runtime_error("blackhole listener cannot fill its backlog");
  }
}

BlackholeListener::~BlackholeListener() {
  if (m_accepted >= 0)
    close(m_accepted);
  close(m_filler);
  close(m_listener);
}

void BlackholeListener::release() {
  // The accepted connection is kept until destruction, and a second call changes nothing.
  if (m_accepted < 0)
    m_accepted = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace Zorvan::Test
