#pragma once

#include "internal_command.h"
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
//
// Every message is admitted before it is pushed: admission counts what it
// will hold (its cost) against a limit, so that a peer that never reads
// cannot make the queue grow without end. The held cost covers the messages
// waiting behind current and those on their way; the cost of the message
// pushed (compressed or not) replaces the admitted one, and a message that
// becomes current holds none: it is being written, however large.
class SendQueue {
public:
  static constexpr size_t priorityCount = 3;
  // What a queued message costs beyond its wire bytes: its object, its
  // shared owner and its place in a queue.
  static constexpr uint64_t messageOverhead = 64;
  static uint64_t costOf(const Message& message) {
    return message.bufferSize() + messageOverhead;
  }

  // Whether message answers one of the library's own requests (a ping, a
  // server name, a legacy probe, or an error answer to any other): what a
  // peer's requests make the queue hold is counted apart.
  static bool isLibraryAnswer(const Message& message);

  // Counts the message's cost as held and returns true when nothing waits
  // behind the message being written (one message always goes then,
  // however large), or when the held cost stays within limit; false, and
  // nothing counted, otherwise.
  bool admit(const Message& message, uint64_t limit);

  // Makes message current when nothing is being written, else queues it by
  // its priority (3 is queued as 2: there is no fourth queue, and refusing
  // would lose the message unseen). Returns the count after adding it, so 1
  // means the caller must start the write.
  // admitted is the cost admit counted for it, 0 for a message never
  // admitted.
  uint64_t push(std::shared_ptr<Message> message, uint64_t admitted = 0);

  // Messages handed to another thread on their way to push: while there are
  // any, a later message must follow them there rather than overtake them.
  void addOnTheWay();
  // push for a message that addOnTheWay announced.
  uint64_t pushOnTheWay(std::shared_ptr<Message> message, uint64_t admitted);
  // Nothing queued, nothing being written and nothing on the way.
  bool isIdle();
  // Makes message current when the queue is idle; false, and nothing
  // changed, when it is not.
  bool pushIfIdle(std::shared_ptr<Message> message, uint64_t admitted);
  // Drops current and makes the next message current; returns the count
  // after that, 0 when nothing is left to write.
  uint64_t pop();
  std::shared_ptr<Message> front();

  uint64_t getCount();
  uint64_t getBytes();
  // The cost held by the messages waiting behind current and admitted ones
  // on their way.
  uint64_t heldCost();
  // The part of heldCost held by library answers.
  uint64_t answerCost();

  // Removes every queued message whose command is one of the n given; the
  // message being written stays.
  void removeCommands(const uint32_t* commands, size_t n);

private:
  uint64_t pushLocked(std::shared_ptr<Message> message, uint64_t admitted);
  // Counts cost as held, or as held no more when negative.
  void holdLocked(const Message& message, int64_t cost);

  std::mutex m_mutex;
  std::array<std::deque<std::shared_ptr<Message>>, priorityCount> m_queues;
  std::shared_ptr<Message> m_current;
  uint64_t m_count = 0;
  uint64_t m_bytes = 0;
  uint64_t m_onTheWay = 0;
  uint64_t m_heldCost = 0;
  uint64_t m_answerCost = 0;
};

}  // namespace Zorvan::Nw
