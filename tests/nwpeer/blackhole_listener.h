#pragma once

#include <cstdint>

namespace Zorvan::Test {

// A TCP listener on loopback whose one place in the backlog is taken, so that
// the system drops every connect to it unanswered, as an address that drops
// SYNs would: a connect to it never completes while it is held. Once
// released, the place is free again and the next retransmission of a
// waiting connect completes (the system retries after 1 s, 3 s, 7 s, ...).
class BlackholeListener {
public:
  BlackholeListener();
  ~BlackholeListener();
  BlackholeListener(const BlackholeListener&) = delete;
  BlackholeListener& operator=(const BlackholeListener&) = delete;

  uint16_t port() const { return m_port; }
  void release();

private:
  int m_listener = -1;
  int m_filler = -1;
  int m_accepted = -1;
  uint16_t m_port = 0;
};

}  // namespace Zorvan::Test
