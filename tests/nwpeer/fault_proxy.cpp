/*
 * Relays bytes between one accepted client and the target on a thread that the constructor starts
 * and the destructor joins. The controls only set atomics, which the relay loop reads as it goes,
 * so a fault takes effect shortly after the call. Reset and cut are tested before the black hole
 * and so still work during it.
 */
#include "nwpeer/fault_proxy.h"

#include "nwpeer/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace Zorvan::Test {
namespace {

void closeWithReset(int fd) {
  // Lingering for zero seconds makes close() send a reset instead of an orderly end.
  const linger option{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  close(fd);
}

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, a peer that has gone would raise SIGPIPE and end the test process.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

FaultProxy::FaultProxy(uint16_t targetPort) : m_target(targetPort) {
  m_listener = listenOnLoopback(1, m_port, "fault proxy");
  m_thread = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy() {
  m_stop = true;
  // The thread polls the listener, so it must end before the descriptor is closed.
  m_thread.join();
  close(m_listener);
}

// A negative count, the initial state, means no cut.
void FaultProxy::cutAfter(uint64_t bytes) { m_cutLeft = static_cast<int64_t>(bytes); }

void FaultProxy::run() {
  pollfd waiting{m_listener, POLLIN, 0};
  while (!m_stop && poll(&waiting, 1, 20) <= 0) {
  }
  if (m_stop)
    return;
  const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in target = loopbackAddress(m_target);
  if (client < 0 || server < 0 ||
      connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    if (client >= 0)
      close(client);
    if (server >= 0)
      close(server);
    return;
  }
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool open = true;
  while (!m_stop && open) {
    if (m_reset) {
      closeWithReset(client);
      closeWithReset(server);
      return;
    }
    if (m_cutLeft.load() == 0)
      break;
    // Unread bytes wait in the sockets' buffers, which is why they go first once forwarding
    // resumes.
    if (m_blackHole) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(fds, 2, 20) <= 0)
      continue;
    for (int side = 0; side < 2 && open; ++side) {
      if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        continue;
      char buffer[16384];
      const bool towardClient = side == 1;
      size_t want = sizeof buffer;
      const int64_t cutLeft = m_cutLeft.load();
      // Reading no more than the remainder makes the cut exact: with 100 left, a read of 40 leaves
      // 60, and the next takes at most 60.
      if (towardClient && cutLeft >= 0)
        want = std::min<size_t>(want, static_cast<size_t>(cutLeft));
      ssize_t n = want > 0 ? recv(fds[side].fd, buffer, want, 0) : 0;
      // Either side's end closes both connections.
      if (n <= 0) {
        open = false;
        break;
      }
      if (m_delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs.load()));
      if (!sendAll(towardClient ? client : server, buffer, static_cast<size_t>(n)))
        open = false;
      if (towardClient && cutLeft >= 0)
        m_cutLeft = cutLeft - n;
    }
  }
  close(client);
  close(server);
}

}  // namespace Zorvan::Test
