#pragma once

#include "wire_buffer.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Zorvan::Nw {

static_assert(std::endian::native == std::endian::little,
              "the wire format is little-endian and is read in place");

// The 16 bytes in front of every message on the wire, all little-endian.
struct MessageHeader {
  uint32_t command;
  uint8_t flags;
  uint8_t reserved;
  int16_t errorCode;
  uint32_t requestId;
  uint32_t dataLength;
};
static_assert(sizeof(MessageHeader) == 16);

namespace MessageFlags {
constexpr uint8_t error = 0x01;
constexpr uint8_t compressed = 0x08;
constexpr uint8_t priorityMask = 0x30;
constexpr int priorityShift = 4;
constexpr uint8_t typeMask = 0xC0;
constexpr int typeShift = 6;
}  // namespace MessageFlags

enum class MessageType : uint8_t { request = 1, response = 2, event = 3 };

// Process-wide source of request ids; the first request gets 1 and the ids
// wrap from 0xFFFFFFFF to 0.
std::atomic<uint32_t>& requestIdCounter();

// A message held exactly as it goes on the wire: the header followed by its
// data in one buffer, so that it is written with one write and read with one
// header read plus one data read into place.
class Message {
public:
  static constexpr uint32_t maxDataSize = 0x10000000;
  static constexpr uint8_t defaultPriority = 1;

  // Header and data as they go on the wire, in one buffer that grows without
  // clearing its new bytes.
  using WireImage = WireBuffer;

  // data may be nullptr, which gives size zero bytes. Sizes above
  // maxDataSize throw std::runtime_error.
  static std::shared_ptr<Message> createRequest(uint32_t command, uint32_t size, const void* data);
  static std::shared_ptr<Message> createResponse(uint32_t requestId, uint32_t command,
                                                 uint32_t size, const void* data);
  // A code of 0 gives a plain response.
  static std::shared_ptr<Message> createErrorResponse(uint32_t requestId, uint32_t command,
                                                      int16_t errorCode, uint32_t size,
                                                      const void* data);
  static std::shared_ptr<Message> createEvent(uint32_t command, uint32_t size, const void* data);

  // A message about to be received: the header as it arrived and
  // header.dataLength zero bytes for the data. Throws std::runtime_error
  // when the data length is above maxDataSize.
  explicit Message(const MessageHeader& header);

  // The same without clearing the data, for a buffer that is written in full
  // before anyone reads it: clearing a megabyte costs as much as inflating it.
  struct Unfilled {};
  Message(const MessageHeader& header, Unfilled);

  // Takes over a complete wire image, header first, as a read assembled it.
  // Throws std::invalid_argument when its size disagrees with the header's
  // data length, std::runtime_error when that length is above maxDataSize.
  explicit Message(WireImage wireImage);

  MessageHeader header() const;

  uint32_t command() const { return header().command; }
  uint8_t flags() const { return m_buffer[offsetof(MessageHeader, flags)]; }
  uint8_t type() const { return (flags() & MessageFlags::typeMask) >> MessageFlags::typeShift; }
  uint8_t priority() const {
    return (flags() & MessageFlags::priorityMask) >> MessageFlags::priorityShift;
  }
  // Keeps only the two low bits of value.
  void setPriority(uint8_t value);
  uint32_t requestId() const { return header().requestId; }
  bool isError() const { return (flags() & MessageFlags::error) != 0; }
  int16_t errorCode() const { return isError() ? header().errorCode : 0; }

  uint8_t* data() { return m_buffer.data() + sizeof(MessageHeader); }
  const uint8_t* data() const { return m_buffer.data() + sizeof(MessageHeader); }
  uint32_t dataSize() const { return header().dataLength; }

  const uint8_t* buffer() const { return m_buffer.data(); }
  uint8_t* buffer() { return m_buffer.data(); }
  size_t bufferSize() const { return m_buffer.size(); }

  bool empty() const { return m_buffer.size() <= sizeof(MessageHeader); }
  size_t capacity() const;

  // The callers keep n, and the size after append, within maxDataSize.
  void resize(uint32_t n);
  void reserve(uint32_t n);
  void append(const void* bytes, uint32_t n);

  bool isCompressionEnabled() const { return m_compressionEnabled; }
  void setCompressionEnabled(bool enabled) { m_compressionEnabled = enabled; }

private:
  static std::shared_ptr<Message> create(MessageType type, uint32_t command, uint32_t requestId,
                                         int16_t errorCode, uint32_t size, const void* data);
  void setDataLength();

  WireImage m_buffer;
  bool m_compressionEnabled = true;
};

}  // namespace Zorvan::Nw
