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

  uLongf compressedSize = bound;
  if (compress2(compressed->data() + lengthPrefixSize, &compressedSize, message->data(), size,
                compressionLevel) != Z_OK)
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

  uLongf produced = header.dataLength;
  const int result = uncompress(decompressed->data(), &produced,
                                message->data() + lengthPrefixSize, streamSize);
  if (result != Z_OK)
    throw std::runtime_error("Failed to decompress buffer");
  if (produced != header.dataLength)
    throw std::runtime_error("Size error");
  return decompressed;
}

}  // namespace Zorvan::Nw
