#pragma once

namespace Zorvan {

// A waitable counter on a Linux eventfd: one thread signals, another waits.
class EventFd {
public:
  // Throws std::runtime_error "eventfd failed" when the kernel refuses.
  EventFd();
  ~EventFd();

  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  void signal();
  // Sets the counter back to 0.
  void clear();
  // Returns when the counter is not 0 or the time-out (seconds; negative or
  // not-a-number: none) has passed, without saying which: callers look at
  // their own state again after waking.
  void wait(double timeout);

private:
  int m_fd;
};

}  // namespace Zorvan
