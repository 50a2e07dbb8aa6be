/*
 * Decides whether a message may join the queue, keeping separate byte and message accounts for
 * stream data and for control messages. An admitted message is charged its size plus a fixed
 * overhead, and release takes the same cost off again.
 */
#include "network/queued_messages.h"

namespace Zorvan::Network {

std::shared_ptr<QueuedMessages::Ticket> QueuedMessages::admit(Kind kind, uint64_t bytes,
                                                              Admission& admission) {
  const uint64_t cost = bytes + kMessageOverheadBytes;
  {
    std::lock_guard lock(m_mutex);
    admission = decide(kind, cost);
    if (admission != Admission::Admitted)
      return nullptr;
  }
  return std::make_shared<Ticket>(shared_from_this(), kind, cost);
}

QueuedMessages::Admission QueuedMessages::decide(Kind kind, uint64_t cost) {
  if (m_overflowed)
    return Admission::Refused;
  if (kind == Kind::StreamData) {
    if (m_stream.bytes + cost > kStreamByteLimit) {
      // The first refusal reports GapStarted and later ones Dropped, until any admitted message,
      // control included, ends the gap.
      const bool started = !m_inGap;
      m_inGap = true;
      return started ? Admission::GapStarted : Admission::Dropped;
    }
  } else if (m_control.messages + 1 > kMessageLimit || m_control.bytes + cost > kByteLimit) {
    // Lasting: every later message of either kind is refused, even after release makes room.
    m_overflowed = true;
    return Admission::Overflowed;
  }
  Account& account = kind == Kind::StreamData ? m_stream : m_control;
  ++account.messages;
  account.bytes += cost;
  m_inGap = false;
  return Admission::Admitted;
}

void QueuedMessages::release(Kind kind, uint64_t cost) {
  std::lock_guard lock(m_mutex);
  Account& account = kind == Kind::StreamData ? m_stream : m_control;
  --account.messages;
  account.bytes -= cost;
}

}  // namespace Zorvan::Network
