#include "nwpeer/unanswered_port.h"

#include "nwpeer/loopback_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Zorvan::Test {

UnansweredPort::UnansweredPort() {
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
  close(m_filler);
  close(m_listener);
}

bool UnansweredPort::hasPendingConnect() const { return pendingConnects() != 0; }

size_t UnansweredPort::pendingConnects() const {
  // The thread's own view: a test may run in a network namespace of its own.
  std::ifstream table("/proc/thread-self/net/tcp");
  std::string line;
  std::getline(table, line);
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", m_port);
  size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    // 02: SYN_SENT.
    if (peer == remote && state == "02")
      ++count;
  }
  return count;
}

}  // namespace Zorvan::Test
