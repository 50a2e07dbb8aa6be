// Feeds arbitrary bytes to the receive side as the data of a message flagged
// compressed, and checks that compressing any data and decompressing it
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
  try {
    decompressMessage(received);
  } catch (const std::runtime_error&) {
  }

  auto plain = Message::createEvent(300, static_cast<uint32_t>(size), data);
  auto back = decompressMessage(compressMessage(plain));
  if (back->bufferSize() != plain->bufferSize() ||
      std::memcmp(back->buffer(), plain->buffer(), plain->bufferSize()) != 0)
    __builtin_trap();
  return 0;
}
