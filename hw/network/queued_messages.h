#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace Zorvan::Network {

// What one connection has handed to an event loop and the loop has not yet
// handled: messages and their bytes, both bounded. A server that sends
// faster than its messages are handled (or while the loop waits on
// something) would otherwise grow the queue without end. Past either bound
// the connection has overflowed for good: nothing more is admitted.
class QueuedMessages : public std::enable_shared_from_this<QueuedMessages> {
public:
  static constexpr uint64_t kMessageLimit = 16'384;
  static constexpr uint64_t kByteLimit = uint64_t{64} << 20;

  // Held by a queued message until it has been handled or dropped.
  class Ticket {
  public:
    Ticket(std::shared_ptr<QueuedMessages> owner, uint64_t bytes)
        : m_owner(std::move(owner)), m_bytes(bytes) {}
    ~Ticket() { m_owner->release(m_bytes); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

  private:
    std::shared_ptr<QueuedMessages> m_owner;
    uint64_t m_bytes;
  };

  enum class Admission { Admitted, Overflowed, Refused };

  // A ticket for a message of bytes, or none: Overflowed the first time a
  // bound is passed, Refused ever after.
  std::shared_ptr<Ticket> admit(uint64_t bytes, Admission& admission);

private:
  void release(uint64_t bytes);

  std::mutex m_mutex;
  uint64_t m_messages = 0;
  uint64_t m_bytes = 0;
  bool m_overflowed = false;
};

}  // namespace Zorvan::Network
