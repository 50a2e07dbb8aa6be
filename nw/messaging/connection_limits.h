#pragma once

#include <cstdint>

namespace Zorvan::Nw {

// What one peer can make a connection hold, the same for every connection
// of the process. The defaults leave room for any peer that reads what it
// is sent and sends what it means; a change applies from the next message.
class ConnectionLimits {
public:
  // Bytes waiting in one connection's send queue behind the message being
  // written (wire bytes plus a share for each message's bookkeeping). A
  // message always goes when nothing waits, however large; past the limit
  // an application send is refused. The library's own messages (the
  // host-name announcement, pings, answers to the peer's requests) pass it.
  static constexpr uint64_t defaultSendQueueBytes = 4ull << 20;
  // Bytes of answers to the peer's requests that may wait in one
  // connection's send queue, whatever else it holds: past them the
  // connection reads nothing more of its peer until the writes have brought
  // them back. Hundreds of answers: far more than a peer that reads them
  // leaves waiting, however full the queue is with a stream to it.
  static constexpr uint64_t queuedAnswerBytes = 64ull << 10;
  static uint64_t sendQueueBytes();
  static void setSendQueueBytes(uint64_t bytes);

  // Bytes one connection may hold for the message it is taking in: the
  // message as it came and, for a compressed one, the data it inflates to.
  // The default admits the largest message the format allows, compressed;
  // a message beyond it ends the connection.
  static constexpr uint64_t defaultUndeliveredBytes = 2 * (0x10000000ull + 16);
  static uint64_t undeliveredBytes();
  static void setUndeliveredBytes(uint64_t bytes);
};

}  // namespace Zorvan::Nw
