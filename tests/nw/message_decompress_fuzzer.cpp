// Feeds arbitrary bytes to the receive side as the data of a message flagged
// compressed, whole and in small slices (which must agree, in the message or
// in the refusal), and checks that compressing any data and decompressing it
// again gives the data back.
#include "messaging/message_compression.h"

#include <cstring>
#include <stdexcept>

using namespace Zorvan::Nw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > Message::maxDataSize)
    return 0;
  MessageHeader header{};
  header.flags = 0x50 | MessageFlags::compressed;
  header.dataLength = static_cast<uint32_t>(size);
  auto received = std::make_shared<Message>(header);
  if (size != 0)
    std::memcpy(received->data(), data, size);
  std::shared_ptr<Message> whole;
  try {
    whole = decompressMessage(received);
  } catch (const std::runtime_error&) {
  }
  std::shared_ptr<Message> sliced;
  try {
    MessageInflation inflation(received);
    // Some tens of slices of odd sizes, whatever the length.
    const uint32_t slice = 1 + inflation.inflatedLength() / 32 + static_cast<uint32_t>(size % 61);
    while (!inflation.step(slice)) {
    }
    sliced = inflation.message();
  } catch (const std::runtime_error&) {
  }
  if ((whole == nullptr) != (sliced == nullptr) ||
      (whole != nullptr && (whole->bufferSize() != sliced->bufferSize() ||
                            std::memcmp(whole->buffer(), sliced->buffer(), whole->bufferSize()) != 0)))
    __builtin_trap();

  auto plain = Message::createEvent(300, static_cast<uint32_t>(size), data);
  auto back = decompressMessage(compressMessage(plain));
  if (back->bufferSize() != plain->bufferSize() ||
      std::memcmp(back->buffer(), plain->buffer(), plain->bufferSize()) != 0)
    __builtin_trap();
  return 0;
}
