#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace Zorvan::Test {

// A TCP listener on loopback that accepts every connection, never sends a
// byte and closes each connection once its client has closed it: the far end
// of a plain connect, however many come and go. Given a delay, it closes
// each connection itself that long after accepting it: a server that
// accepts and hangs up.
class SilentListener {
public:
  explicit SilentListener(std::optional<std::chrono::milliseconds> closeAfter = std::nullopt);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  uint16_t port() const { return m_port; }
  // Connections accepted so far, and those of them not yet closed.
  uint64_t acceptedCount() const { return m_accepted.load(); }
  uint64_t openCount() const { return m_open.load(); }
  // Closes every connection open now, soon after the call.
  void hangUpAll() { m_hangUp.store(true); }

private:
  void run();

  const std::optional<std::chrono::milliseconds> m_closeAfter;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<uint64_t> m_accepted{0};
  std::atomic<uint64_t> m_open{0};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_hangUp{false};
  std::thread m_thread;
};

}  // namespace Zorvan::Test
