#pragma once

#include <cstddef>
#include <cstdint>

namespace Zorvan::Test {

// A loopback port that drops every connect attempt unanswered, as an address
// that drops SYNs would: a listener whose one-place accept queue is taken.
// A client's connect to it waits until the system gives up, or until the
// port is released: the place is free again then, and the next
// retransmission of a waiting connect completes (the system retries after
// 1 s, 3 s, 7 s, ...).
class UnansweredPort {
public:
  UnansweredPort();
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;

  uint16_t port() const { return m_port; }
  void release();
  // Whether a socket of the calling thread's network namespace is sending
  // its SYN to the port without an answer yet.
  bool hasPendingConnect() const;
  // How many such sockets there are.
  size_t pendingConnects() const;

private:
  int m_listener = -1;
  int m_filler = -1;
  int m_accepted = -1;
  uint16_t m_port = 0;
};

}  // namespace Zorvan::Test
