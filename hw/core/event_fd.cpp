#include "core/event_fd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Zorvan {
namespace {

int toPollTimeout(double seconds) {
  if (std::isnan(seconds) || seconds < 0.0)
    return -1;
  return static_cast<int>(std::ceil(std::min(seconds * 1000.0, 2147483647.0)));
}

}  // namespace

EventFd::EventFd() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (m_fd < 0)
    throw std::runtime_error("eventfd failed");
}

EventFd::~EventFd() { close(m_fd); }

void EventFd::signal() {
  const uint64_t one = 1;
  // Only a counter at its maximum refuses, and then it is signalled anyway.
  [[maybe_unused]] ssize_t written = write(m_fd, &one, sizeof one);
}

void EventFd::clear() {
  uint64_t value = 0;
  // A counter that is already 0 answers EAGAIN, which is what clear wants.
  [[maybe_unused]] ssize_t read_ = read(m_fd, &value, sizeof value);
}

void EventFd::wait(double timeout) {
  pollfd descriptor{m_fd, POLLIN, 0};
  poll(&descriptor, 1, toPollTimeout(timeout));
}

}  // namespace Zorvan
