#include "nwpeer/silent_listener.h"

#include "nwpeer/loopback_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace Zorvan::Test {

SilentListener::SilentListener() {
  m_listener = listenOnLoopback(SOMAXCONN, m_port, "silent listener");
  m_thread = std::thread([this] { run(); });
}

SilentListener::~SilentListener() {
  m_stop = true;
  m_thread.join();
  close(m_listener);
}

void SilentListener::run() {
  // Entry 0 is the listener; the others are accepted connections.
  std::vector<pollfd> watched{{m_listener, POLLIN, 0}};
  while (!m_stop.load()) {
    if (poll(watched.data(), watched.size(), 20) <= 0)
      continue;
    for (size_t i = watched.size() - 1; i > 0; --i) {
      if (watched[i].revents == 0)
        continue;
      char discarded[256];
      if (read(watched[i].fd, discarded, sizeof discarded) > 0)
        continue;
      close(watched[i].fd);
      --m_open;
      watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if ((watched[0].revents & POLLIN) != 0) {
      const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        ++m_open;
        ++m_accepted;
        watched.push_back({connection, POLLIN, 0});
      }
    }
  }
  for (size_t i = 1; i < watched.size(); ++i)
    close(watched[i].fd);
}

}  // namespace Zorvan::Test
