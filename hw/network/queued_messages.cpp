#include "network/queued_messages.h"

namespace Zorvan::Network {

std::shared_ptr<QueuedMessages::Ticket> QueuedMessages::admit(uint64_t bytes,
                                                              Admission& admission) {
  {
    std::lock_guard lock(m_mutex);
    if (m_overflowed) {
      admission = Admission::Refused;
      return nullptr;
    }
    if (m_messages + 1 > kMessageLimit || m_bytes + bytes > kByteLimit) {
      m_overflowed = true;
      admission = Admission::Overflowed;
      return nullptr;
    }
    ++m_messages;
    m_bytes += bytes;
  }
  admission = Admission::Admitted;
  return std::make_shared<Ticket>(shared_from_this(), bytes);
}

void QueuedMessages::release(uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  --m_messages;
  m_bytes -= bytes;
}

}  // namespace Zorvan::Network
