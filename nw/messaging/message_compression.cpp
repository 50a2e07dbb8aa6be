#include "message_compression.h"

#include <zlib.h>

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

class Inflater {
public:
  Inflater() { m_ready = inflateInit(&m_stream) == Z_OK; }
  ~Inflater() {
    if (m_ready)
      inflateEnd(&m_stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // True when input is one complete zlib stream that fits into room bytes.
  bool inflate(const uint8_t* input, uint32_t size, uint8_t* output, uint32_t room,
               uLong& produced) {
    if (!m_ready || inflateReset(&m_stream) != Z_OK)
      return false;
    // A stream that produces anything at all does not fit an empty message;
    // one spare byte lets that show.
    uint8_t spare;
    m_stream.next_in = const_cast<uint8_t*>(input);
    m_stream.avail_in = size;
    m_stream.next_out = room > 0 ? output : &spare;
    m_stream.avail_out = room > 0 ? room : 1;
    if (::inflate(&m_stream, Z_FINISH) != Z_STREAM_END)
      return false;
    produced = m_stream.total_out;
    return true;
  }

private:
  z_stream m_stream{};
  bool m_ready;
};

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

std::shared_ptr<Message> decompressMessage(const std::shared_ptr<Message>& message) {
  if ((message->flags() & MessageFlags::compressed) == 0)
    return message;
  const uint32_t wireSize = message->dataSize();
  if (wireSize < lengthPrefixSize)
    throw std::runtime_error("Failed to decompress buffer");

  MessageHeader header = message->header();
  header.flags &= static_cast<uint8_t>(~MessageFlags::compressed);
  std::memcpy(&header.dataLength, message->data(), lengthPrefixSize);
  const uint32_t streamSize = wireSize - lengthPrefixSize;
  // A length above the message limit is left to the constructor, which
  // refuses it with its own text.
  if (header.dataLength <= Message::maxDataSize &&
      header.dataLength > maxInflateRatio * streamSize)
    throw std::runtime_error("Size error");
  auto decompressed = std::make_shared<Message>(header, Message::Unfilled{});

  uLong produced = 0;
  if (!t_inflater.inflate(message->data() + lengthPrefixSize, streamSize, decompressed->data(),
                          header.dataLength, produced))
    throw std::runtime_error("Failed to decompress buffer");
  if (produced != header.dataLength)
    throw std::runtime_error("Size error");
  return decompressed;
}

}  // namespace Zorvan::Nw
