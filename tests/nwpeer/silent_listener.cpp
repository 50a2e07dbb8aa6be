/*
 * Runs a loopback TCP server on one background thread that polls the listening socket and its
 * connections together. After the start the test's thread reaches the loop through atomics alone:
 * stop and hang-up flags go in, counts come out. The socket is opened before the thread starts and
 * closed after the join, so the loop never polls a closed listener.
 */
#include "nwpeer/silent_listener.h"

#include "nwpeer/loopback_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace Zorvan::Test {

SilentListener::SilentListener(std::optional<std::chrono::milliseconds> closeAfter)
    : m_closeAfter(closeAfter) {
  m_listener = listenOnLoopback(SOMAXCONN, m_port, "silent listener");
  m_thread = std::thread([this] { run(); });
}

SilentListener::~SilentListener() {
  m_stop = true;
  m_thread.join();
  close(m_listener);
}

void SilentListener::run() {
  using Clock = std::chrono::steady_clock;
  // Entry 0 is the listener; the others are accepted connections, each
  // with the time it is closed at (never without a delay).
  std::vector<pollfd> watched{{m_listener, POLLIN, 0}};
  std::vector<Clock::time_point> closeAt{Clock::time_point::max()};
  while (!m_stop.load()) {
    // The timeout bounds how late a flag or a due closing time is noticed while the sockets are
    // quiet.
    const int ready = poll(watched.data(), watched.size(), m_closeAfter ? 2 : 20);
    const Clock::time_point now = Clock::now();
    const bool hangUp = m_hangUp.exchange(false);
    // Backwards, so that erasing entry i shifts only entries already handled; before the accept,
    // so each entry's revents come from this poll.
    for (size_t i = watched.size() - 1; i > 0; --i) {
      if (!hangUp) {
        if (ready > 0 && watched[i].revents != 0) {
          char discarded[256];
          if (read(watched[i].fd, discarded, sizeof discarded) > 0)
            continue;
        } else if (now < closeAt[i]) {
          continue;
        }
      }
      close(watched[i].fd);
      --m_open;
      watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
      closeAt.erase(closeAt.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
      const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        ++m_open;
        ++m_accepted;
        watched.push_back({connection, POLLIN, 0});
        closeAt.push_back(m_closeAfter ? now + *m_closeAfter : Clock::time_point::max());
      }
    }
  }
  for (size_t i = 1; i < watched.size(); ++i)
    close(watched[i].fd);
}

}  // namespace Zorvan::Test
