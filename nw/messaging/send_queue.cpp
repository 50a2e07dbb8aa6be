#include "send_queue.h"

#include <algorithm>

namespace Zorvan::Nw {

bool SendQueue::admit(uint64_t cost, uint64_t limit) {
  std::lock_guard lock(m_mutex);
  if (m_heldCost != 0 && (cost > limit || m_heldCost > limit - cost))
    return false;
  m_heldCost += cost;
  return true;
}

uint64_t SendQueue::push(std::shared_ptr<Message> message, uint64_t admitted) {
  std::lock_guard lock(m_mutex);
  return pushLocked(std::move(message), admitted);
}

void SendQueue::addOnTheWay() {
  std::lock_guard lock(m_mutex);
  ++m_onTheWay;
}

uint64_t SendQueue::pushOnTheWay(std::shared_ptr<Message> message, uint64_t admitted) {
  std::lock_guard lock(m_mutex);
  --m_onTheWay;
  return pushLocked(std::move(message), admitted);
}

bool SendQueue::isIdle() {
  std::lock_guard lock(m_mutex);
  return m_count == 0 && m_onTheWay == 0;
}

bool SendQueue::pushIfIdle(std::shared_ptr<Message> message, uint64_t admitted) {
  std::lock_guard lock(m_mutex);
  if (m_count != 0 || m_onTheWay != 0)
    return false;
  pushLocked(std::move(message), admitted);
  return true;
}

uint64_t SendQueue::pushLocked(std::shared_ptr<Message> message, uint64_t admitted) {
  const uint32_t size = message->dataSize();
  m_heldCost -= admitted;
  if (!m_current) {
    m_current = std::move(message);
  } else {
    m_heldCost += costOf(*message);
    const size_t priority = std::min<size_t>(message->priority(), priorityCount - 1);
    m_queues[priority].push_back(std::move(message));
  }
  ++m_count;
  m_bytes += size;
  return m_count;
}

uint64_t SendQueue::pop() {
  std::lock_guard lock(m_mutex);
  if (!m_current)
    return m_count;
  --m_count;
  m_bytes -= m_current->dataSize();
  m_current.reset();
  for (auto& queue : m_queues) {
    if (!queue.empty()) {
      m_current = std::move(queue.front());
      queue.pop_front();
      m_heldCost -= costOf(*m_current);
      break;
    }
  }
  return m_count;
}

std::shared_ptr<Message> SendQueue::front() {
  std::lock_guard lock(m_mutex);
  return m_current;
}

uint64_t SendQueue::getCount() {
  std::lock_guard lock(m_mutex);
  return m_count;
}

uint64_t SendQueue::getBytes() {
  std::lock_guard lock(m_mutex);
  return m_bytes;
}

uint64_t SendQueue::heldCost() {
  std::lock_guard lock(m_mutex);
  return m_heldCost;
}

void SendQueue::removeCommands(const uint32_t* commands, size_t n) {
  std::lock_guard lock(m_mutex);
  for (auto& queue : m_queues) {
    std::erase_if(queue, [&](const std::shared_ptr<Message>& message) {
      if (std::find(commands, commands + n, message->command()) == commands + n)
        return false;
      --m_count;
      m_bytes -= message->dataSize();
      m_heldCost -= costOf(*message);
      return true;
    });
  }
}

}  // namespace Zorvan::Nw
