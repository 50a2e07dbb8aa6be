#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Zorvan::Test {

// A TCP relay on loopback between one client and a target port that can
// misbehave on demand: delay what it forwards, swallow everything while
// keeping both connections open, cut both connections after a number of
// forwarded bytes, or reset them.
class FaultProxy {
public:
  explicit FaultProxy(uint16_t targetPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  uint16_t port() const { return m_port; }

  // Every piece waits this long before it is forwarded, in both directions.
  void delay(int milliseconds) { m_delayMs = milliseconds; }
  // Nothing is forwarded any more; both connections stay open and silent.
  void blackHole() { m_blackHole = true; }
  // Forwards again, what waited meanwhile first.
  void forwardAgain() { m_blackHole = false; }
  // Closes both connections once this many more bytes have gone from the
  // target to the client.
  void cutAfter(uint64_t bytes);
  // Resets both connections now.
  void reset() { m_reset = true; }

private:
  void run();

  int m_listener = -1;
  uint16_t m_port = 0;
  uint16_t m_target;
  std::atomic<int> m_delayMs{0};
  std::atomic<bool> m_blackHole{false};
  std::atomic<bool> m_reset{false};
  std::atomic<int64_t> m_cutLeft{-1};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace Zorvan::Test
