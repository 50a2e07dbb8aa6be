#pragma once

#include "message.h"

#include <memory>

namespace Zorvan::Nw {

// The message to put on the wire: a compressed copy when compression is
// allowed, the data is 30 to 1,000,000 bytes long and the copy comes out
// smaller; otherwise message itself. message is never changed.
std::shared_ptr<Message> compressMessage(const std::shared_ptr<Message>& message);

// The message to dispatch: an uncompressed copy of a message flagged
// compressed, otherwise message itself. Throws std::runtime_error ("Failed to
// decompress buffer", "Size error", "Message to large") for data that cannot
// be a compressed message, before allocating for it.
std::shared_ptr<Message> decompressMessage(const std::shared_ptr<Message>& message);

class Inflater;

// One message flagged compressed, inflated a slice at a time, so that a
// message that inflates to hundreds of megabytes never holds a thread for
// long. The steps may run on different threads, one at a time.
class MessageInflation {
public:
  static constexpr uint32_t wholeMessage = 0xFFFFFFFF;

  // Reads the length prefix; throws std::runtime_error as decompressMessage
  // does before anything is allocated.
  explicit MessageInflation(std::shared_ptr<Message> compressed);
  ~MessageInflation();
  MessageInflation(const MessageInflation&) = delete;
  MessageInflation& operator=(const MessageInflation&) = delete;

  // The data length the message inflates to.
  uint32_t inflatedLength() const { return m_header.dataLength; }
  // Inflates at most slice more bytes; true once the message is whole.
  // Throws std::runtime_error as decompressMessage does, std::bad_alloc
  // without memory for the message.
  bool step(uint32_t slice);
  // The inflated message, once step has returned true.
  std::shared_ptr<Message> message() const { return m_inflated; }

private:
  std::shared_ptr<Message> m_compressed;
  MessageHeader m_header{};
  std::shared_ptr<Message> m_inflated;
  std::unique_ptr<Inflater> m_ownInflater;
};

}  // namespace Zorvan::Nw
