/*
 * Holds a connection's outgoing messages and picks the next to write. A message's cost is reserved
 * by admit, then push either makes it current or files it by priority; the writer reads it with
 * front and calls pop once done, which promotes the next. One mutex guards all the state, and the
 * helpers ending in Locked expect it to be held already.
 */
#include "send_queue.h"

#include <algorithm>

namespace Zorvan::Nw {

bool SendQueue::isLibraryAnswer(const Message& message) {
  return message.type() == static_cast<uint8_t>(MessageType::response) &&
         message.command() < firstApplicationCommand;
}

bool SendQueue::admit(const Message& message, uint64_t limit) {
  const uint64_t cost = costOf(message);
  std::lock_guard lock(m_mutex);
  // Comparing by subtraction avoids overflow, and testing cost > limit first keeps limit - cost
  // from wrapping. With a limit of 1000 and 700 held, a cost of 300 is admitted and 301 refused.
  if (m_heldCost != 0 && (cost > limit || m_heldCost > limit - cost))
    return false;
  holdLocked(message, static_cast<int64_t>(cost));
  return true;
}

void SendQueue::holdLocked(const Message& message, int64_t cost) {
  // A negative cost wraps when cast, and the unsigned addition then subtracts it.
  m_heldCost += static_cast<uint64_t>(cost);
  if (isLibraryAnswer(message))
    m_answerCost += static_cast<uint64_t>(cost);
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
  // Leaves the way and enters the queue under one lock, so isIdle never sees the message in
  // neither place. Each call needs an earlier addOnTheWay, or the unsigned counter wraps.
  --m_onTheWay;
  return pushLocked(std::move(message), admitted);
}

bool SendQueue::isIdle() {
  std::lock_guard lock(m_mutex);
  return m_count == 0 && m_onTheWay == 0;
}

bool SendQueue::pushIfIdle(std::shared_ptr<Message> message, uint64_t admitted) {
  std::lock_guard lock(m_mutex);
  // Test and push share one lock; isIdle followed by push would let another thread in between.
  if (m_count != 0 || m_onTheWay != 0)
    return false;
  pushLocked(std::move(message), admitted);
  return true;
}

uint64_t SendQueue::pushLocked(std::shared_ptr<Message> message, uint64_t admitted) {
  const uint32_t size = message->dataSize();
  // Gives back the reservation before the actual cost is counted. A message admitted at 564 and
  // since compressed to a cost of 264 holds 264 if queued, and nothing if it becomes current.
  holdLocked(*message, -static_cast<int64_t>(admitted));
  if (!m_current) {
    m_current = std::move(message);
  } else {
    holdLocked(*message, static_cast<int64_t>(costOf(*message)));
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
  // Scans from priority 0 at every pop, so a lower queue waits until those before it are empty.
  for (auto& queue : m_queues) {
    if (!queue.empty()) {
      m_current = std::move(queue.front());
      queue.pop_front();
      // The cost is computed afresh here, so a message's size, type and command must not change
      // while it is queued, or the totals drift.
      holdLocked(*m_current, -static_cast<int64_t>(costOf(*m_current)));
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

uint64_t SendQueue::answerCost() {
  std::lock_guard lock(m_mutex);
  return m_answerCost;
}

void SendQueue::removeCommands(const uint32_t* commands, size_t n) {
  std::lock_guard lock(m_mutex);
  // Current lives outside these queues and so is spared; messages still on their way are not
  // reached either.
  for (auto& queue : m_queues) {
    std::erase_if(queue, [&](const std::shared_ptr<Message>& message) {
      if (std::find(commands, commands + n, message->command()) == commands + n)
        return false;
      --m_count;
      m_bytes -= message->dataSize();
      holdLocked(*message, -static_cast<int64_t>(costOf(*message)));
      return true;
    });
  }
}

}  // namespace Zorvan::Nw
