/*
 * Builds and edits messages, each held as one contiguous buffer with the header in front and the
 * data right behind it. The factories for requests, responses and events all go through create(),
 * which composes the header and fills the data. The header inside the buffer is the one record of
 * the data length, so whatever changes the buffer's size afterwards must write that length again
 * through setDataLength().
 */
#include "message.h"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

namespace Zorvan::Nw {

// A function-local static, so the counter is set up on first use, even with several threads
// calling at once.
std::atomic<uint32_t>& requestIdCounter() {
  static std::atomic<uint32_t> counter{0};
  return counter;
}

namespace {

void checkDataSize(uint32_t size) {
  if (size > Message::maxDataSize)
    throw std::runtime_error("Message to large");
}

}  // namespace

Message::Message(const MessageHeader& header) : Message(header, Unfilled{}) {
  std::memset(data(), 0, header.dataLength);
}

// The length is checked before the buffer grows, so an oversized header throws without allocating.
// The data bytes are left to the caller, which must write them all.
Message::Message(const MessageHeader& header, Unfilled) {
  checkDataSize(header.dataLength);
  m_buffer.resize(sizeof(MessageHeader) + header.dataLength);
  std::memcpy(m_buffer.data(), &header, sizeof header);
}

Message::Message(WireImage wireImage) : m_buffer(std::move(wireImage)) {
  // Must come first: the data length checked next is taken from the header in this buffer.
  if (m_buffer.size() < sizeof(MessageHeader))
    throw std::invalid_argument("wire image without a header");
  checkDataSize(dataSize());
  if (m_buffer.size() != sizeof(MessageHeader) + size_t{dataSize()})
    throw std::invalid_argument("wire image size differs from its data length");
}

std::shared_ptr<Message> Message::create(MessageType type, uint32_t command, uint32_t requestId,
                                         int16_t errorCode, uint32_t size, const void* data) {
  MessageHeader header{};
  header.command = command;
  header.flags = static_cast<uint8_t>(static_cast<uint8_t>(type) << MessageFlags::typeShift |
                                      defaultPriority << MessageFlags::priorityShift);
  // A code of 0 leaves the error flag clear, so createErrorResponse() called with 0 yields a plain
  // response.
  if (errorCode != 0) {
    header.flags |= MessageFlags::error;
    header.errorCode = errorCode;
  }
  header.requestId = requestId;
  header.dataLength = size;
  auto message = std::make_shared<Message>(header, Unfilled{});
  // Null data asks for size zero bytes, so no byte is left unwritten.
  if (data != nullptr)
    std::memcpy(message->data(), data, size);
  else
    std::memset(message->data(), 0, size);
  return message;
}

std::shared_ptr<Message> Message::createRequest(uint32_t command, uint32_t size,
                                                const void* data) {
  checkDataSize(size);  // before an id is used up
  // fetch_add returns the old value, so the first request gets id 1; events carry 0. Relaxed order
  // is enough, as only the ids' distinctness matters.
  const uint32_t id = requestIdCounter().fetch_add(1, std::memory_order_relaxed) + 1;
  return create(MessageType::request, command, id, 0, size, data);
}

std::shared_ptr<Message> Message::createResponse(uint32_t requestId, uint32_t command,
                                                 uint32_t size, const void* data) {
  // create() takes the command before the id, the reverse of this signature; both are uint32_t, so
  // a swap would compile silently.
  return create(MessageType::response, command, requestId, 0, size, data);
}

std::shared_ptr<Message> Message::createErrorResponse(uint32_t requestId, uint32_t command,
                                                      int16_t errorCode, uint32_t size,
                                                      const void* data) {
  return create(MessageType::response, command, requestId, errorCode, size, data);
}

std::shared_ptr<Message> Message::createEvent(uint32_t command, uint32_t size, const void* data) {
  return create(MessageType::event, command, 0, 0, size, data);
}

MessageHeader Message::header() const {
  // Copied out bytewise, so the buffer needs no alignment for MessageHeader; changing the copy
  // leaves the message as it was.
  MessageHeader header;
  std::memcpy(&header, m_buffer.data(), sizeof header);
  return header;
}

void Message::setPriority(uint8_t value) {
  uint8_t& flags = m_buffer[offsetof(MessageHeader, flags)];
  // The shift binds before the mask, so the excess bits of a too large value are cut off and
  // cannot spill into the type or error bits.
  flags = static_cast<uint8_t>((flags & ~MessageFlags::priorityMask) |
                               (value << MessageFlags::priorityShift & MessageFlags::priorityMask));
}

size_t Message::capacity() const {
  const size_t allocated = m_buffer.capacity();
  // Counts data bytes only; the comparison keeps the unsigned subtraction from wrapping when the
  // buffer is smaller than a header.
  return allocated > sizeof(MessageHeader) ? allocated - sizeof(MessageHeader) : 0;
}

void Message::resize(uint32_t n) {
  const size_t oldSize = m_buffer.size();
  const size_t newSize = sizeof(MessageHeader) + n;
  m_buffer.resize(newSize);
  // Only the growth is cleared: going from 10 to 16 data bytes zeroes the last 6 and keeps the
  // first 10.
  if (newSize > oldSize)
    std::memset(m_buffer.data() + oldSize, 0, newSize - oldSize);
  setDataLength();
}

void Message::reserve(uint32_t n) { m_buffer.reserve(sizeof(MessageHeader) + size_t{n}); }

void Message::append(const void* bytes, uint32_t n) {
  const size_t oldSize = m_buffer.size();
  const auto* source = static_cast<const uint8_t*>(bytes);
  // The bytes may come from this message's own buffer, which growing may
  // move: such a source is followed by its offset, not its address.
  const uint8_t* begin = m_buffer.data();
  // std::less and std::less_equal order unrelated pointers too, which the built-in operators do
  // not guarantee.
  const bool own = source != nullptr && std::less_equal<>()(begin, source) &&
                   std::less<>()(source, begin + oldSize);
  const size_t ownOffset = own ? static_cast<size_t>(source - begin) : 0;
  m_buffer.resize(oldSize + n);
  if (own)
    std::memmove(m_buffer.data() + oldSize, m_buffer.data() + ownOffset, n);
  else if (source != nullptr)
    std::memcpy(m_buffer.data() + oldSize, source, n);
  else
    std::memset(m_buffer.data() + oldSize, 0, n);
  setDataLength();
}

void Message::setDataLength() {
  const uint32_t length = static_cast<uint32_t>(m_buffer.size() - sizeof(MessageHeader));
  std::memcpy(m_buffer.data() + offsetof(MessageHeader, dataLength), &length, sizeof length);
}

}  // namespace Zorvan::Nw
