#include "nwpeer/unanswered_port.h"

#include "nwpeer/loopback_socket.h"
#include "support/isolated_network.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace Zorvan::Test {

UnansweredPort::UnansweredPort() {
  // A backlog of 0 holds one connection: the filler's.
  m_listener = listenOnLoopback(0, m_port, "unanswered port");
  const sockaddr_in address = loopbackAddress(m_port);
  m_filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_filler < 0 ||
      connect(m_filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (m_filler >= 0)
      close(m_filler);
    close(m_listener);
    throw std::runtime_error("unanswered port cannot fill its accept queue");
  }
}

UnansweredPort::~UnansweredPort() {
  if (m_accepted >= 0)
    close(m_accepted);
  close(m_filler);
  close(m_listener);
}

void UnansweredPort::release() {
  if (m_accepted < 0)
    m_accepted = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool UnansweredPort::hasPendingConnect() const { return pendingConnects() != 0; }

size_t UnansweredPort::pendingConnects() const {
  // The thread's own view: a test may run in a network namespace of its own.
  return tcpSockets({m_port}, {kTcpSynSent});
}

}  // namespace Zorvan::Test
