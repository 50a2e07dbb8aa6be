/*
 * Checks the message class down to its bytes: a 16-byte header followed by the data, in one
 * buffer. Factory functions build requests, responses and events, and their images are compared
 * with what Python's struct packs. Other tests cover header access, priority masking, size
 * changes, the data limit, and the buffer type's growth and moves. Request ids come from one
 * process-wide counter that a test here also overwrites, so expected ids have to be worked out
 * from its current value.
 */
#include "message_text.h"

#include "messaging/message.h"

#include "support/bytes.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan::Nw;
using Zorvan::Test::dataOf;

namespace {

std::string wireImage(const Message& message) {
  return Zorvan::Test::hex(message.buffer(), message.bufferSize());
}

}  // namespace

// Python's struct packs the header the way the peer expects it; the flags are
// type << 6 | priority << 4 | error.
TEST(NwMessage, WireImagesMatchAnOutsideEncoder) {
  // The counter holds the last id given out, so the next request gets one more. It must be read
  // before the table is built; the braces evaluate their entries in order, which gives the second
  // request firstId + 1.
  const uint32_t firstId = requestIdCounter().load() + 1;
  struct Case {
    std::shared_ptr<Message> message;
    std::string python;  // struct.pack arguments after the format, then the data
  };
  // 0x91 is type 2 << 6, priority 1 << 4 and the error bit. An error response with code 0 is
  // expected as 0x90, a plain response.
  const Case cases[] = {
      {Message::createRequest(300, 0, nullptr),
       "300, 0x50, 0, 0, " + std::to_string(firstId) + ", 0) + b''"},
      {Message::createRequest(0x12345678, 3, "abc"),
       "0x12345678, 0x50, 0, 0, " + std::to_string(firstId + 1) + ", 3) + b'abc'"},
      {Message::createResponse(77, 400, 3, "xyz"), "400, 0x90, 0, 0, 77, 3) + b'xyz'"},
      {Message::createErrorResponse(77, 400, 7, 0, nullptr), "400, 0x91, 0, 7, 77, 0) + b''"},
      {Message::createErrorResponse(0xFFFFFFFF, 401, -2, 2, "ok"),
       "401, 0x91, 0, -2, 0xFFFFFFFF, 2) + b'ok'"},
      {Message::createErrorResponse(78, 402, 0, 1, "z"), "402, 0x90, 0, 0, 78, 1) + b'z'"},
      {Message::createEvent(500, 8, nullptr), "500, 0xD0, 0, 0, 0, 8) + bytes(8)"},
  };
  std::string script = "import struct\n";
  std::string expected;
  for (const Case& c : cases) {
    // The format is little-endian without padding: 4 + 1 + 1 + 2 + 4 + 4 = 16 bytes. Each python
    // string brings the parenthesis that closes struct.pack, so the data is appended before hex()
    // is applied.
    script += "print((struct.pack('<IBBhII', " + c.python + ").hex())\n";
    expected += wireImage(*c.message) + "\n";
  }
  EXPECT_EQ(Zorvan::Test::runPython(script), expected);
}

TEST(NwMessage, AccessorsReadTheHeader) {
  auto request = Message::createRequest(300, 0, nullptr);
  EXPECT_EQ(request->command(), 300u);
  EXPECT_EQ(request->type(), 1);
  EXPECT_EQ(request->priority(), 1);
  EXPECT_FALSE(request->isError());
  EXPECT_EQ(request->errorCode(), 0);
  EXPECT_TRUE(request->empty());
  EXPECT_EQ(request->bufferSize(), 16u);
  EXPECT_EQ(request->dataSize(), 0u);

  auto event = Message::createEvent(501, 4, "abcd");
  EXPECT_EQ(event->type(), 3);
  EXPECT_EQ(event->requestId(), 0u);
  EXPECT_FALSE(event->empty());
  EXPECT_EQ(dataOf(*event), "abcd");
  // The data sits in the same allocation, directly behind the header.
  EXPECT_EQ(event->data(), event->buffer() + 16);

  auto error = Message::createErrorResponse(9, 402, -300, 0, nullptr);
  EXPECT_EQ(error->type(), 2);
  EXPECT_TRUE(error->isError());
  EXPECT_EQ(error->errorCode(), -300);
  EXPECT_EQ(error->requestId(), 9u);
  EXPECT_FALSE(Message::createErrorResponse(9, 402, 0, 0, nullptr)->isError());
}

TEST(NwMessage, ErrorCodeCountsOnlyWithTheErrorFlag) {
  MessageHeader header{};
  // Type 2 with priority 1 and the error bit clear, so the 55 in the header must be reported as 0.
  header.flags = 0x90;
  header.errorCode = 55;  // a peer's stray bits
  const Message message(header);
  EXPECT_FALSE(message.isError());
  EXPECT_EQ(message.errorCode(), 0);
}

TEST(NwMessage, RequestIdsIncreaseAndWrap) {
  const uint32_t next = Message::createRequest(1, 0, nullptr)->requestId() + 1;
  EXPECT_EQ(Message::createRequest(1, 0, nullptr)->requestId(), next);

  // Puts the counter two steps before the wrap. Id 0 is then given out like any other, although
  // events carry 0 as well. The counter stays low afterwards, which is why other tests may not
  // expect fixed ids.
  requestIdCounter().store(0xFFFFFFFE);
  EXPECT_EQ(Message::createRequest(1, 0, nullptr)->requestId(), 0xFFFFFFFFu);
  EXPECT_EQ(Message::createRequest(1, 0, nullptr)->requestId(), 0u);
  EXPECT_EQ(Message::createRequest(1, 0, nullptr)->requestId(), 1u);
}

TEST(NwMessage, ConcurrentRequestsGetDistinctIds) {
  constexpr int threads = 4, perThread = 2000;
  std::vector<std::vector<uint32_t>> ids(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&ids, t] {
      // Each thread appends to its own list, and the outer vector was sized beforehand, so the
      // lists need no lock. The counter is the one thing the threads contend for.
      for (int i = 0; i < perThread; ++i)
        ids[t].push_back(Message::createRequest(1, 0, nullptr)->requestId());
    });
  for (auto& worker : workers)
    worker.join();
  std::set<uint32_t> distinct;
  for (const auto& list : ids)
    distinct.insert(list.begin(), list.end());
  // An id given out twice would collapse in the set and leave fewer than 8,000 entries.
  EXPECT_EQ(distinct.size(), size_t{threads * perThread});
}

TEST(NwMessage, PriorityKeepsTheTwoLowBits) {
  struct Case {
    uint8_t given;
    uint8_t stored;
    uint8_t requestFlags;
  };
  // 0xFC has both low bits clear, so it must store 0. Shifted by four without a mask, it would set
  // both type bits and turn the request into type 3, an event.
  const Case cases[] = {{0, 0, 0x40}, {1, 1, 0x50}, {2, 2, 0x60}, {3, 3, 0x70},
                        {5, 1, 0x50}, {6, 2, 0x60}, {0xFC, 0, 0x40}};
  for (const Case& c : cases) {
    auto message = Message::createRequest(1, 0, nullptr);
    message->setPriority(c.given);
    EXPECT_EQ(message->priority(), c.stored) << int{c.given};
    EXPECT_EQ(message->buffer()[4], c.requestFlags) << int{c.given};
  }
}

TEST(NwMessage, ResizeAppendAndReserveKeepTheLengthField) {
  auto message = Message::createEvent(600, 5, "hello");
  message->append("abc", 3);
  EXPECT_EQ(dataOf(*message), "helloabc");
  EXPECT_EQ(message->bufferSize(), 16u + 8u);

  message->resize(10);
  // Growing fills the new bytes with zeros. The string needs its explicit length, or it would end
  // at the first of them.
  EXPECT_EQ(dataOf(*message), std::string("helloabc\0\0", 10));
  EXPECT_GE(message->capacity(), 10u);

  message->reserve(1000);
  EXPECT_GE(message->capacity(), 1000u);
  EXPECT_EQ(message->dataSize(), 10u);

  // A null source appends zero bytes instead of copying.
  message->append(nullptr, 2);
  EXPECT_EQ(dataOf(*message), std::string("helloabc\0\0\0\0", 12));

  // Shrinking to nothing drops the data but keeps the 16 header bytes, command included.
  message->resize(0);
  EXPECT_TRUE(message->empty());
  EXPECT_EQ(message->bufferSize(), 16u);
  EXPECT_EQ(message->dataSize(), 0u);
  EXPECT_EQ(message->command(), 600u);
}

TEST(NwMessage, AppendingItsOwnDataDoublesIt) {
  // The bytes come from the buffer that the append grows and may move.
  auto message = Message::createEvent(601, 5, "hello");
  for (int i = 0; i < 12; ++i)
    message->append(message->data(), message->dataSize());
  // Twelve doublings of 5 bytes give 5 * 4096 = 20,480.
  ASSERT_EQ(message->dataSize(), 5u << 12);
  std::string expected;
  for (int i = 0; i < 1 << 12; ++i)
    expected += "hello";
  EXPECT_EQ(dataOf(*message), expected);
}

TEST(NwMessage, ReceivedHeaderIsKeptAndSizedUpToTheLimit) {
  // 0xAF is type 2, priority 2 and all four low bits set, so the constructor is seen to keep bits
  // it has no use for.
  MessageHeader header{0x01020304, 0xAF, 0x5A, -7, 0xCAFEBABE, 5};
  const Message small(header);
  EXPECT_EQ(small.bufferSize(), 21u);
  // A plain memcmp works because the struct in memory has the same layout as the header on the
  // wire.
  EXPECT_EQ(std::memcmp(small.buffer(), &header, 16), 0);
  EXPECT_EQ(dataOf(small), std::string(5, '\0'));

  header.dataLength = Message::maxDataSize + 1;
  try {
    // The braces matter: Message(header); with parentheses would declare a new variable named
    // header instead of building a message from it.
    Message{header};
    FAIL() << "a header above the limit was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Message to large");
  }
  EXPECT_THROW(Message::createEvent(1, Message::maxDataSize + 1, nullptr), std::runtime_error);

  // The limit itself is allowed; the refusal starts one byte above it.
  header.dataLength = Message::maxDataSize;
  const Message largest(header);
  EXPECT_EQ(largest.dataSize(), Message::maxDataSize);
}

// A read grows its buffer from a first piece to the whole message in one step
// and hands the buffer on by moving it: neither may lose or move a byte.
TEST(NwMessage, WireBufferKeepsItsBytesAcrossGrowthAndMoves) {
  WireBuffer buffer;
  buffer.resize(0x10010);
  // Because 7 is odd, the pattern runs through all 256 byte values before repeating, so a shift by
  // less than 256 bytes would show.
  for (size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<uint8_t>(i * 7);
  buffer.reserve(0x100010);
  EXPECT_EQ(buffer.capacity(), 0x100010u);
  buffer.resize(0x100010);
  // Checks the bytes written before the growth; those added by the second resize have no value
  // this test relies on.
  for (size_t i = 0; i < 0x10010; ++i)
    ASSERT_EQ(buffer[i], static_cast<uint8_t>(i * 7)) << "byte " << i;
  buffer.resize(3);
  // Shrinking keeps the allocation, so a later growth up to that size needs no new one.
  EXPECT_EQ(buffer.capacity(), 0x100010u);
  WireBuffer moved(std::move(buffer));
  // A buffer that was moved from must be empty with a null pointer, and it must accept a new
  // value, as the assignment below shows.
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.data(), nullptr);
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[2], 14);
  buffer = std::move(moved);
  EXPECT_EQ(buffer.size(), 3u);
  EXPECT_EQ(moved.capacity(), 0u);
}
