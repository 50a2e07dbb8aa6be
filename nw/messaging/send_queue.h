#pragma once

#include "message.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace Zorvan::Nw {

// The messages of one connection waiting to be written: the one being
// written (current) and one first-in first-out queue per priority, 0 served
// first. count and bytes cover current and every queued message; current is
// empty exactly when count is 0.
class SendQueue {
public:
  static constexpr size_t priorityCount = 3;

  // Makes message current when nothing is being written, else queues it by
  // its priority (3 is queued as 2: there is no fourth queue, and refusing
  // would lose the message unseen). Returns the count after adding it, so 1
  // means the caller must start the write.
  uint64_t push(std::shared_ptr<Message> message);

  // Messages handed to another thread on their way to push: while there are
  // any, a later message must follow them there rather than overtake them.
  void addOnTheWay();
  // push for a message that addOnTheWay announced.
  uint64_t pushOnTheWay(std::shared_ptr<Message> message);
  // Nothing queued, nothing being written and nothing on the way.
  bool isIdle();
  // Makes message current when the queue is idle; false, and nothing
  // changed, when it is not.
  bool pushIfIdle(std::shared_ptr<Message> message);
  // Drops current and makes the next message current; returns the count
  // after that, 0 when nothing is left to write.
  uint64_t pop();
  std::shared_ptr<Message> front();

  uint64_t getCount();
  uint64_t getBytes();

  // Removes every queued message whose command is one of the n given; the
  // message being written stays.
  void removeCommands(const uint32_t* commands, size_t n);

private:
  uint64_t pushLocked(std::shared_ptr<Message> message);

  std::mutex m_mutex;
  std::array<std::deque<std::shared_ptr<Message>>, priorityCount> m_queues;
  std::shared_ptr<Message> m_current;
  uint64_t m_count = 0;
  uint64_t m_bytes = 0;
  uint64_t m_onTheWay = 0;
};

}  // namespace Zorvan::Nw
