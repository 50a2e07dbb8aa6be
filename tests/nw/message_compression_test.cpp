/*
 * Exercises compressMessage and decompressMessage against Python's zlib and against malformed
 * input. Compressed data is a four-byte length of the plain data followed by a zlib stream, and
 * helpers build both parts by hand so that the decoder also meets messages compressMessage did not
 * make. Both functions answer "nothing to do" by returning the pointer they were given, so tests
 * compare shared pointers as well as bytes. Refusals arrive as std::runtime_error and are compared
 * by text. Under AddressSanitizer a hook records the largest allocation in one process-wide
 * atomic, which has to be reset right before the measured code.
 */
#include "message_text.h"

#include "messaging/message_compression.h"

#include "support/address_sanitizer.h"
#include "support/bytes.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(ZORVAN_TEST_ADDRESS_SANITIZER)
// From the sanitizer runtime's allocator interface (GCC ships no header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
// The hooks are installed as a pair, so the free side needs a function even though the test
// watches allocations alone.
static void ignoreFree(const volatile void*) {}
#define ZORVAN_ALLOCATION_HOOKS 1
#endif

using namespace Zorvan::Nw;
using Zorvan::Test::dataOf;

namespace {

// Takes header and data together, so comparing two of these strings also catches a changed flag,
// id or length field.
std::string bufferOf(const Message& message) {
  return std::string(reinterpret_cast<const char*>(message.buffer()), message.bufferSize());
}

// A message flagged compressed with the given data, as a peer might send it.
std::shared_ptr<Message> receivedCompressed(const std::string& data) {
  MessageHeader header{};
  header.command = 700;
  // 0x50 is type 1 in the top two bits and priority 1 in the next two, an ordinary request. Once
  // decompressed, the flags byte must be back to exactly this value.
  header.flags = 0x50 | MessageFlags::compressed;
  header.requestId = 42;
  header.dataLength = static_cast<uint32_t>(data.size());
  auto message = std::make_shared<Message>(header);
  std::memcpy(message->data(), data.data(), data.size());
  return message;
}

// Copies the integer in host byte order, which matches the wire on a little-endian machine: 100
// becomes 64 00 00 00.
std::string lengthPrefix(uint32_t length) {
  return std::string(reinterpret_cast<const char*>(&length), 4);
}

// Compresses in Python, so the decoder is checked against an encoder other than compressMessage.
// The plain bytes go through stdin and may hold zeros.
std::string zlibStream(const std::string& plain, int level) {
  return Zorvan::Test::runPython(
      "import sys, zlib\n"
      "sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), " +
          std::to_string(level) + "))\n",
      plain);
}

// Turns the outcome into text so that a table can list it. An exception of another type is not
// caught here and fails the calling test.
std::string decompressionError(const std::shared_ptr<Message>& message) {
  try {
    decompressMessage(message);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

#ifdef ZORVAN_ALLOCATION_HOOKS
// The largest allocation since the last reset, seen through the sanitizer's
// allocator, so that a test can show that hostile input allocates little.
std::atomic<size_t> g_largestAllocation{0};

// Keeps a running maximum without a lock, as several threads may allocate at once. A failed
// exchange reloads largest: with 100 stored and size 300, if another thread stores 500 first, the
// loop sees 500 and ends. Nothing here may allocate, or the hook would call itself.
void recordAllocation(const volatile void*, size_t size) {
  size_t largest = g_largestAllocation.load();
  while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size)) {
  }
}
#endif

}  // namespace

// Checks both ends of the size range from either side. Random bytes lie within the range but do
// not shrink, so there the original message must come back too.
TEST(NwMessageCompression, OnlyDataOf30To1000000BytesIsTried) {
  struct Case {
    const char* name;
    size_t size;
    bool random;
    bool compressed;
  };
  const Case cases[] = {
      {"29 zero bytes", 29, false, false},
      {"30 zero bytes", 30, false, true},
      {"30 random bytes", 30, true, false},
      {"1,000,000 zero bytes", 1'000'000, false, true},
      {"1,000,001 zero bytes", 1'000'001, false, false},
      {"100,000 random bytes", 100'000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.random ? Zorvan::Test::randomBytes(c.size, 1) : std::vector<uint8_t>(c.size);
    auto message = Message::createRequest(800, static_cast<uint32_t>(c.size), bytes.data());
    const std::string before = bufferOf(*message);
    auto sent = compressMessage(message);
    EXPECT_EQ(sent != message, c.compressed);
    // The caller's message has to stay untouched, whether or not a compressed copy was made.
    EXPECT_EQ(bufferOf(*message), before);
    if (sent != message) {
      // The size on the left includes the four-byte prefix, so the saving must be more than the
      // prefix costs.
      EXPECT_LT(sent->dataSize(), message->dataSize());
    }
  }
}

// 5,000 zero bytes would qualify by size and content, so the switch alone decides here.
TEST(NwMessageCompression, DisabledCompressionSendsTheMessageItself) {
  auto message = Message::createEvent(801, 5000, nullptr);
  message->setCompressionEnabled(false);
  EXPECT_EQ(compressMessage(message), message);
}

TEST(NwMessageCompression, MillionZeroBytesArePrefixedAndReadableByPlainZlib) {
  auto message = Message::createRequest(802, 1'000'000, nullptr);
  message->setPriority(2);
  auto sent = compressMessage(message);
  ASSERT_NE(sent, message);
  // Byte 4 holds the flags, after the four-byte command: type 1 << 6 is 0x40 and priority 2 << 4
  // is 0x20, together 0x60.
  EXPECT_EQ(sent->buffer()[4], 0x60 | MessageFlags::compressed);
  EXPECT_EQ(sent->command(), 802u);
  EXPECT_EQ(sent->requestId(), message->requestId());
  EXPECT_EQ(sent->bufferSize(), 16u + sent->dataSize());
  const std::string data = dataOf(*sent);
  // 1,000,000 is 0x0F4240, lowest byte first. The explicit length 4 is needed because the literal
  // contains a zero byte.
  ASSERT_EQ(data.substr(0, 4), std::string("\x40\x42\x0F\x00", 4));

  // Everything after the prefix must be a complete zlib stream that a stock decoder accepts
  // without knowing about the prefix.
  const std::string check = Zorvan::Test::runPython(
      "import sys, zlib\n"
      "plain = zlib.decompress(sys.stdin.buffer.read())\n"
      "print(len(plain), plain.count(0))\n",
      data.substr(4));
  EXPECT_EQ(check, "1000000 1000000\n");

  auto received = decompressMessage(sent);
  EXPECT_EQ(bufferOf(*received), bufferOf(*message));
}

TEST(NwMessageCompression, RoundTripKeepsEveryHeaderBitButTheFlag) {
  MessageHeader header{};
  header.command = 0xABCDEF01;
  header.flags = 0x80 | 0x30 | 0x06 | MessageFlags::error;  // response, priority 3, spare bits
  header.reserved = 0x5A;
  header.errorCode = -1234;
  header.requestId = 0x87654321;
  header.dataLength = 5000;
  auto message = std::make_shared<Message>(header);
  // The repeating pattern of seven values makes the data shrink, without which no compressed copy
  // would be made.
  for (uint32_t i = 0; i < header.dataLength; ++i)
    message->data()[i] = static_cast<uint8_t>(i % 7);

  auto sent = compressMessage(message);
  ASSERT_NE(sent, message);
  MessageHeader wire = sent->header();
  EXPECT_EQ(wire.flags, header.flags | MessageFlags::compressed);
  EXPECT_EQ(wire.reserved, header.reserved);
  EXPECT_EQ(wire.errorCode, header.errorCode);

  // Equal buffers mean that the flag is cleared again and the length field is back at 5000.
  auto received = decompressMessage(sent);
  EXPECT_EQ(bufferOf(*received), bufferOf(*message));
}

TEST(NwMessageCompression, StreamsOfAnOutsideEncoderAreRead) {
  const std::string plain = "instrument data " + std::string(3000, 'x') + " end";
  // Level 0 stores the data uncompressed, so that stream is longer than its 3,020 plain bytes; the
  // decoder may not assume that a stream is the smaller of the two.
  for (int level : {0, 1, 9}) {
    auto message = receivedCompressed(lengthPrefix(static_cast<uint32_t>(plain.size())) +
                                      zlibStream(plain, level));
    auto received = decompressMessage(message);
    EXPECT_EQ(dataOf(*received), plain) << level;
    EXPECT_EQ(received->buffer()[4], 0x50);
    EXPECT_EQ(received->requestId(), 42u);
  }
}

TEST(NwMessageCompression, UncompressedMessagesPassThrough) {
  auto message = Message::createEvent(803, 100, nullptr);
  EXPECT_EQ(decompressMessage(message), message);
}

TEST(NwMessageCompression, BadDataIsRefusedWithItsText) {
  const std::string plain(100, 'q');
  const std::string stream = zlibStream(plain, 6);
  std::string corrupt = stream;
  // Byte 3 lies in the deflate data behind the two-byte zlib header, and the last byte belongs to
  // the Adler-32 checksum. With both altered, a stream that still happens to decode fails on its
  // checksum.
  corrupt[3] ^= 0x55;
  corrupt[corrupt.size() - 1] ^= 0x55;
  struct Case {
    const char* name;
    std::string data;
    const char* error;
  };
  // The stream yields 100 bytes. A prefix above that leaves the output short and gives the size
  // error, while one below it runs out of room inside zlib. Cutting five bytes removes the
  // four-byte checksum and the last byte of deflate data.
  const Case cases[] = {
      {"prefix one above the stream", lengthPrefix(101) + stream, "Size error"},
      {"prefix two above the stream", lengthPrefix(102) + stream, "Size error"},
      // A stream that does not fit its prefix fails inside zlib.
      {"prefix one below the stream", lengthPrefix(99) + stream, "Failed to decompress buffer"},
      {"prefix 0 for a non-empty stream", lengthPrefix(0) + stream,
       "Failed to decompress buffer"},
      {"corrupt stream", lengthPrefix(100) + corrupt, "Failed to decompress buffer"},
      {"cut stream", lengthPrefix(100) + stream.substr(0, stream.size() - 5),
       "Failed to decompress buffer"},
      {"prefix only", lengthPrefix(100), "Size error"},
      {"no room for the prefix", std::string("\x64\x00\x00", 3), "Failed to decompress buffer"},
      {"no data at all", "", "Failed to decompress buffer"},
      {"prefix above the message limit", lengthPrefix(0x10000001) + stream, "Message to large"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decompressionError(receivedCompressed(c.data)), c.error) << c.name;
}

TEST(NwMessageCompression, HostilePrefixesAllocateNothingLarge) {
#ifndef ZORVAN_ALLOCATION_HOOKS
  GTEST_SKIP() << "allocations are watched through AddressSanitizer";
#else
  // Static, so that repeating the test in one process does not install a second pair. The call
  // returns the number of the installed pair, and 0 on failure.
  static const int installed = __sanitizer_install_malloc_and_free_hooks(recordAllocation, ignoreFree);
  ASSERT_EQ(installed, 1);
  const std::string stream = zlibStream(std::string(1000, 'h'), 9);
  // The third prefix is one above 1032 times the stream length. Deflate cannot expand further than
  // that, since its longest match gives 258 bytes and costs at least two bits.
  const std::string cases[] = {
      lengthPrefix(0x10000000) + stream,
      lengthPrefix(0xFFFFFFFF) + stream,
      lengthPrefix(static_cast<uint32_t>(1032 * stream.size() + 1)) + stream,
      lengthPrefix(0x10000000),
  };
  for (const std::string& data : cases) {
    auto message = receivedCompressed(data);
    // Reset after the message is built, so that its own buffer does not count towards the
    // decompression.
    g_largestAllocation = 0;
    EXPECT_NE(decompressionError(message), "no error");
    EXPECT_LT(g_largestAllocation.load(), size_t{64 * 1024});
  }
  // A prefix the stream can honour is allocated in full.
  const std::string honest = zlibStream(std::string(300'000, 'h'), 9);
  // The reset has to follow the creation of the 300,000-byte plain string, which would otherwise
  // satisfy the check below by itself.
  g_largestAllocation = 0;
  decompressMessage(receivedCompressed(lengthPrefix(300'000) + honest));
  EXPECT_GE(g_largestAllocation.load(), size_t{300'000});
#endif
}

TEST(NwMessageCompression, AStreamAtTheDeflateRatioIsAccepted) {
  // Level 9 on zeros comes close to deflate's best ratio, so the refusal of
  // larger prefixes must not catch honest streams.
  const std::string plain(4'000'000, '\0');
  const std::string stream = zlibStream(plain, 9);
  // Makes sure the sample really is near the limit of 1032 to 1: the stream must be shorter than
  // 4,000 bytes.
  ASSERT_GT(plain.size(), 1000 * stream.size());
  auto received = decompressMessage(receivedCompressed(lengthPrefix(4'000'000) + stream));
  EXPECT_EQ(received->dataSize(), 4'000'000u);
}

// Every message reuses its thread's zlib streams: each must come out as a
// fresh stream would make it, also after a broken stream was read.
TEST(NwMessageCompression, ReusedStreamsGiveTheBytesOfFreshOnes) {
  std::vector<std::string> payloads;
  // Size 64 appears at both ends with identical text, so its output must be the same before and
  // after the much larger payloads.
  for (size_t size : {64u, 30u, 5000u, 200'000u, 64u}) {
    std::string text;
    for (size_t i = 0; i < size; ++i)
      text += static_cast<char>('a' + (i * i + size) % 7);
    payloads.push_back(text);
  }
  // Frames each payload with its length so that a single Python run can cut the input apart again
  // and print one line per payload, in order.
  std::string input;
  for (const std::string& payload : payloads)
    input += lengthPrefix(static_cast<uint32_t>(payload.size())) + payload;
  // Each zlib.compress call starts a new stream at level 1. The bytes compared below agree only
  // while compressMessage encodes as that level does, so a change of its level has to be made here
  // too.
  const std::string expected = Zorvan::Test::runPython(
      "import struct, sys, zlib\n"
      "data = sys.stdin.buffer.read()\n"
      "while data:\n"
      "    (n,) = struct.unpack('<I', data[:4])\n"
      "    print(zlib.compress(data[4:4 + n], 1).hex())\n"
      "    data = data[4 + n:]\n",
      input);
  std::istringstream lines(expected);
  for (const std::string& payload : payloads) {
    // Fails a decompression before every payload, so that leftover state in the thread's inflate
    // stream would show in the round trip at the end of the loop.
    EXPECT_EQ(decompressionError(receivedCompressed(lengthPrefix(10) + "broken")),
              "Failed to decompress buffer");
    auto message = Message::createEvent(300, static_cast<uint32_t>(payload.size()), payload.data());
    auto compressed = compressMessage(message);
    std::string line;
    std::getline(lines, line);
    ASSERT_NE(compressed, message) << payload.size();
    const std::string stream = dataOf(*compressed).substr(4);
    EXPECT_EQ(Zorvan::Test::hex(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()), line)
        << payload.size();
    EXPECT_EQ(dataOf(*decompressMessage(compressed)), payload);
  }
}
