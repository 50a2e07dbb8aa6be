#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace Zorvan::Network {

// What one connection has handed to an event loop and the loop has not yet
// handled, in two accounts, each bounded: a server that sends faster than
// its messages are handled (or while the loop waits on something) would
// otherwise grow the queue without end.
//
// Stream data has a byte allowance of its own. An honest stream outruns a
// loop that a slow handler holds, so past the allowance a data message is
// dropped unread; its records then have a gap, which the driver reports as
// a data overflow, the outcome of any reader that falls behind. The stream
// never costs the instrument, and its backlog never crowds out the other
// messages. Those other messages come a few per measurement; past their
// bound the connection has overflowed for good: nothing more is admitted.
class QueuedMessages : public std::enable_shared_from_this<QueuedMessages> {
public:
  static constexpr uint64_t kMessageLimit = 16'384;
  static constexpr uint64_t kByteLimit = uint64_t{64} << 20;
  static constexpr uint64_t kStreamByteLimit = uint64_t{64} << 20;
  // Counted with each message's data: what holding it costs beyond its
  // bytes (the message, its handles, the posted task).
  static constexpr uint64_t kMessageOverheadBytes = 512;

  enum class Kind { Control, StreamData };

  // Held by a queued message until it has been handled or dropped.
  class Ticket {
  public:
    Ticket(std::shared_ptr<QueuedMessages> owner, Kind kind, uint64_t bytes)
        : m_owner(std::move(owner)), m_kind(kind), m_bytes(bytes) {}
    ~Ticket() { m_owner->release(m_kind, m_bytes); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

  private:
    std::shared_ptr<QueuedMessages> m_owner;
    Kind m_kind;
    uint64_t m_bytes;
  };

  enum class Admission {
    Admitted,
    // Stream data past its allowance, the first since a message was
    // admitted: the loop must learn of the gap where the message would be.
    // An admitted message comes between two of these, so what the loop is
    // told of gaps stays as bounded as the messages.
    GapStarted,
    // More stream data of a gap the loop learns of already.
    Dropped,
    // The other messages passed their bound, this time first.
    Overflowed,
    // A message after the overflow.
    Refused
  };

  // A ticket for a message of bytes, or none, as the admission says.
  std::shared_ptr<Ticket> admit(Kind kind, uint64_t bytes, Admission& admission);

private:
  struct Account {
    uint64_t messages = 0;
    uint64_t bytes = 0;
  };

  Admission decide(Kind kind, uint64_t cost);
  void release(Kind kind, uint64_t cost);

  std::mutex m_mutex;
  Account m_control;
  Account m_stream;
  bool m_inGap = false;
  bool m_overflowed = false;
};

}  // namespace Zorvan::Network
