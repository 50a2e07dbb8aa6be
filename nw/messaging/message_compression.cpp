#include "message_compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Zorvan::Nw {
namespace {

constexpr uint32_t minCompressedInput = 30;
constexpr uint32_t maxCompressedInput = 1'000'000;
constexpr int compressionLevel = 1;  // the fastest: compression is for the link, not storage
constexpr uint32_t lengthPrefixSize = 4;

// Deflate spends at least one bit on every 258 output bytes (a length/distance
// pair of two one-bit codes), so a zlib stream of n bytes can never expand to
// more than 1032 * n bytes. A length prefix above that is a lie, and trusting
// it would let a peer make us allocate up to 256 MiB for a few bytes.
constexpr uint64_t maxInflateRatio = 1032;

// A zlib stream kept per thread and reset per message. Setting one up
// allocates and clears some 256 KiB, which costs a small message a hundred
// times more than compressing it; a reset stream gives the same bytes as a
// fresh one with the same settings.
class Deflater {
public:
  Deflater() {
    // The settings of compress2: window 15 bits, memory level 8.
    m_ready = deflateInit2(&m_stream, compressionLevel, Z_DEFLATED, MAX_WBITS, 8,
                           Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (m_ready)
      deflateEnd(&m_stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses the whole input into output; false when it does not fit.
  bool compress(const uint8_t* input, uint32_t size, uint8_t* output, uLong room, uLong& produced) {
    if (!m_ready || deflateReset(&m_stream) != Z_OK)
      return false;
    m_stream.next_in = const_cast<uint8_t*>(input);
    m_stream.avail_in = size;
    m_stream.next_out = output;
    m_stream.avail_out = static_cast<uInt>(room);
    if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END)
      return false;
    produced = m_stream.total_out;
    return true;
  }

private:
  z_stream m_stream{};
  bool m_ready;
};

}  // namespace

// A zlib inflate stream. One set up and kept per thread serves messages
// inflated at once; a message inflated in slices, which may run on either
// I/O thread in turn, has one of its own.
class Inflater {
public:
  Inflater() { m_ready = inflateInit(&m_stream) == Z_OK; }
  ~Inflater() {
    if (m_ready)
      inflateEnd(&m_stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Starts on a new stream of size bytes that must inflate to exactly room
  // bytes at output; false when the stream cannot be set up.
  bool begin(const uint8_t* input, uint32_t size, uint8_t* output, uint32_t room) {
    if (!m_ready || inflateReset(&m_stream) != Z_OK)
      return false;
    m_stream.next_in = const_cast<uint8_t*>(input);
    m_stream.avail_in = size;
    m_output = output;
    m_room = room;
    return true;
  }

  // Inflates at most slice more bytes (at least one); done once the whole
  // stream is in. Throws std::runtime_error for a damaged or truncated
  // stream and for one that inflates to another length than room.
  bool step(uint32_t slice) {
    const uint32_t produced = static_cast<uint32_t>(m_stream.total_out);
    const uint32_t left = m_room - produced;
    // Past the room the stream may only end: one spare byte shows a stream
    // that would go on.
    uint8_t spare;
    m_stream.next_out = left > 0 ? m_output + produced : &spare;
    m_stream.avail_out = left > 0 ? std::min(std::max(slice, 1u), left) : 1;
    const int result = ::inflate(&m_stream, Z_NO_FLUSH);
    // A stream that goes on past its room is as damaged as one that breaks
    // off: neither can be the message announced. One that ends short of it
    // is whole but of another size.
    const bool overflows = left == 0 && m_stream.avail_out == 0;
    if (result == Z_STREAM_END && !overflows) {
      if (m_stream.total_out != m_room)
        throw std::runtime_error("Size error");
      return true;
    }
    if ((result != Z_OK && result != Z_STREAM_END) || overflows)
      throw std::runtime_error("Failed to decompress buffer");
    return false;
  }

private:
  z_stream m_stream{};
  bool m_ready;
  uint8_t* m_output = nullptr;
  uint32_t m_room = 0;
};

namespace {

thread_local Deflater t_deflater;
thread_local Inflater t_inflater;

}  // namespace

std::shared_ptr<Message> compressMessage(const std::shared_ptr<Message>& message) {
  const uint32_t size = message->dataSize();
  if (!message->isCompressionEnabled() || size < minCompressedInput || size > maxCompressedInput)
    return message;

  MessageHeader header = message->header();
  header.flags |= MessageFlags::compressed;
  const uLong bound = compressBound(size);
  header.dataLength = static_cast<uint32_t>(lengthPrefixSize + bound);
  auto compressed = std::make_shared<Message>(header, Message::Unfilled{});

  uLong compressedSize = 0;
  if (!t_deflater.compress(message->data(), size, compressed->data() + lengthPrefixSize, bound,
                           compressedSize))
    return message;
  if (lengthPrefixSize + compressedSize >= size)
    return message;

  std::memcpy(compressed->data(), &size, lengthPrefixSize);
  compressed->resize(static_cast<uint32_t>(lengthPrefixSize + compressedSize));
  return compressed;
}

MessageInflation::MessageInflation(std::shared_ptr<Message> compressed)
    : m_compressed(std::move(compressed)) {
  const uint32_t wireSize = m_compressed->dataSize();
  if (wireSize < lengthPrefixSize)
    throw std::runtime_error("Failed to decompress buffer");
  MessageHeader header = m_compressed->header();
  header.flags &= static_cast<uint8_t>(~MessageFlags::compressed);
  std::memcpy(&header.dataLength, m_compressed->data(), lengthPrefixSize);
  const uint32_t streamSize = wireSize - lengthPrefixSize;
  // A length above the message limit is left to the constructor, which
  // refuses it with its own text.
  if (header.dataLength <= Message::maxDataSize &&
      header.dataLength > maxInflateRatio * streamSize)
    throw std::runtime_error("Size error");
  m_header = header;
}

MessageInflation::~MessageInflation() = default;

bool MessageInflation::step(uint32_t slice) {
  if (!m_inflated) {
    // Left unfilled: inflate writes every byte, and bytes never written
    // cost no memory while a slow stream is taken in.
    m_inflated = std::make_shared<Message>(m_header, Message::Unfilled{});
    Inflater* inflater = &t_inflater;
    if (m_header.dataLength > slice) {
      m_ownInflater = std::make_unique<Inflater>();
      inflater = m_ownInflater.get();
    }
    if (!inflater->begin(m_compressed->data() + lengthPrefixSize,
                         m_compressed->dataSize() - lengthPrefixSize, m_inflated->data(),
                         m_header.dataLength))
      throw std::runtime_error("Failed to decompress buffer");
    if (m_ownInflater == nullptr) {
      // Small enough for one go on this thread's stream, which the next
      // message on this thread resets.
      while (!inflater->step(slice)) {
      }
      m_compressed.reset();
      return true;
    }
  }
  if (!m_ownInflater->step(slice))
    return false;
  m_ownInflater.reset();
  m_compressed.reset();
  return true;
}

std::shared_ptr<Message> decompressMessage(const std::shared_ptr<Message>& message) {
  if ((message->flags() & MessageFlags::compressed) == 0)
    return message;
  MessageInflation inflation(message);
  while (!inflation.step(MessageInflation::wholeMessage)) {
  }
  return inflation.message();
}

}  // namespace Zorvan::Nw
