// What a connection puts on the wire and takes from it, checked against the
// Python peer: the announcement, the answers to internal commands,
// compression both ways, messages in pieces and refused headers.
#include "connection_support.h"

#include "messaging/internal_command.h"

#include "support/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;

namespace {

std::string hexOf(const std::string& text) {
  return text.empty() ? "-" : hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Must match what the peer's 'sendfill' sends. The values run 0, 7, 14 up to 245 at index 35, then
// 1 at 36, and repeat every 251 bytes, so a block of 4096 put in the wrong place shows.
std::vector<uint8_t> fillBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>((i * 7) % 251);
  return bytes;
}

// Far more than any step of the peer takes on a loaded machine: a peer that
// stays silent this long has hung, and the test fails at that step instead of
// waiting for the time-out of the whole program. Reading the large message
// a piece at a time is the slowest step.
constexpr int peerLimitSeconds = 60;
constexpr int slowReadLimitSeconds = 150;

// The peer's answer to line; throws, naming the line, when the peer reports
// an error or says nothing within the limit.
std::string ask(PythonPeer& peer, const std::string& line, int limitSeconds = peerLimitSeconds) {
  try {
    return peer.command(line, limitSeconds);
  } catch (const std::exception& error) {
    throw std::runtime_error("'" + line.substr(0, 60) + "': " + error.what() + " (waited up to " +
                             std::to_string(limitSeconds) + " s)");
  }
}

// The words of the peer's answer to line; throws when there are fewer than
// count.
std::vector<std::string> askWords(PythonPeer& peer, const std::string& line, size_t count,
                                  int limitSeconds = peerLimitSeconds) {
  const std::string answer = ask(peer, line, limitSeconds);
  std::vector<std::string> result = words(answer);
  if (result.size() < count)
    throw std::runtime_error("'" + line.substr(0, 60) + "': short answer '" + answer + "'");
  return result;
}

// A ping answered proves that everything the peer sent before it has been
// handled: the connection reads and dispatches in order. Only answers to
// what the test sent can come before it.
void roundTripPing(PythonPeer& peer, uint32_t id = 4242) {
  // The answer is known by its command 2 and by the id in field 5. Other messages read on the way
  // are dropped, so a test that checks them has to read them before it pings.
  ask(peer, "send 2 0x50 0 " + std::to_string(id) + " -");
  for (int answers = 0; answers < 8; ++answers) {
    const auto reply = askWords(peer, "recv", 6);
    if (reply[1] == "2" && reply[5] == std::to_string(id))
      return;
  }
  throw std::runtime_error("the ping was not answered among the peer's next 8 messages");
}

class ConnectionWireTest : public ::testing::Test {
protected:
  // Declared first and so destroyed last: a test's own references to connections, and then the
  // peer, go while the library still runs.
  NwLibrary library;
  PythonPeer peer;
};

TEST_F(ConnectionWireTest, AnnouncementIsTheFirstMessage) {
  auto connection = connectClient(peer, false);
  ASSERT_EQ(connection->start(), 0);
  const std::string name = ask(peer, "hostname").substr(9);
  // The name is in hex, two digits a byte, or '-' for none. With 616263 the length is 3, the
  // prefix 03000000 on a little-endian machine and the announced data size 4 + 3 = 7.
  const auto length = static_cast<uint32_t>((name == "-" ? 0 : name.size()) / 2);
  const std::string prefix = hex(reinterpret_cast<const uint8_t*>(&length), 4);
  EXPECT_EQ(ask(peer, "recv"),
            "msg 5 208 0 0 0 " + std::to_string(4 + length) + " " + prefix + (name == "-" ? "" : name));
  EXPECT_EQ(connection->start(), ZORVAN_NW_STATUS_CONNECTION_ALREADY_STARTED);
  EXPECT_EQ(connection->stop(), 0);
  EXPECT_EQ(connection->stop(), ZORVAN_NW_STATUS_CONNECTION_ALREADY_STOPPED);
}

TEST_F(ConnectionWireTest, PeerAnnouncementSetsTheRemoteName) {
  auto connection = connectClient(peer, false);
  connection->start();
  ask(peer, "recv");
  EXPECT_EQ(connection->remoteHostName(), "");
  ask(peer, "send 5 0xD0 0 0 06000000" + hexOf(std::string("abcdef")));
  roundTripPing(peer);
  EXPECT_EQ(connection->remoteHostName(), "abcdef");
  // A bad announcement leaves the name alone: three bytes cannot hold the four-byte length, and a
  // length of 3 with two bytes behind it is not taken as a shorter name. The ping still answered
  // shows that neither ends the connection.
  ask(peer, "send 5 0xD0 0 0 020000");  // too short to hold a length
  ask(peer, "send 5 0xD0 0 0 " + std::string("03000000") + hexOf(std::string("xy")));
  roundTripPing(peer);
  EXPECT_EQ(connection->remoteHostName(), "abcdef");
  ask(peer, "send 5 0xD0 0 0 02000000" + hexOf(std::string("gh")));
  roundTripPing(peer);
  EXPECT_EQ(connection->remoteHostName(), "gh");
  connection->stop();
}

enum class Role { client, legacyClient, server };

struct AnswerCase {
  Role role;
  uint32_t command;
  uint8_t flags;  // of the request the peer sends
  std::string answer;  // 'recv' reply after "msg ", empty for no answer
};

// An error differs from a good answer in its flags, 145 for 144, and in a 1 in the fourth field.
// For command 1 and 'Unknown command' it is '1 145 0 1 77 15' and the text in hex.
std::string errorAnswer(uint32_t command, const std::string& text) {
  return std::to_string(command) + " 145 0 1 77 " + std::to_string(text.size()) + " " + hexOf(text);
}

TEST_F(ConnectionWireTest, AnswersInternalCommandsByRole) {
  const std::string unknown = "Unknown command";
  const std::string noResponse = "No response for request";
  // The role decides commands 0 and 1: a server accepts both, answering 1 with its name ('srv' is
  // 737276), a legacy client only 0, a plain client neither. With flags 0xD0 a client leaves
  // command 2 unanswered, while a server still answers 0 and 1.
  const AnswerCase cases[] = {
      {Role::client, 0, 0x50, errorAnswer(0, unknown)},
      {Role::legacyClient, 0, 0x50, "0 144 0 0 77 0 -"},
      {Role::server, 0, 0x50, "0 144 0 0 77 0 -"},
      {Role::server, 0, 0xD0, "0 144 0 0 77 0 -"},
      {Role::client, 1, 0x50, errorAnswer(1, unknown)},
      {Role::legacyClient, 1, 0x50, errorAnswer(1, unknown)},
      {Role::server, 1, 0x50, "1 144 0 0 77 3 737276"},
      {Role::server, 1, 0xD0, "1 144 0 0 77 3 737276"},
      {Role::client, 2, 0x50, "2 144 0 0 77 0 -"},
      {Role::server, 2, 0x50, "2 144 0 0 77 0 -"},
      {Role::client, 2, 0xD0, ""},
      {Role::client, 5, 0x50, errorAnswer(5, noResponse)},
      {Role::server, 5, 0x50, errorAnswer(5, noResponse)},
      {Role::client, 3, 0x50, errorAnswer(3, unknown)},
      {Role::server, 4, 0x50, errorAnswer(4, unknown)},
      {Role::client, 255, 0x50, errorAnswer(255, unknown)},
      {Role::client, 7, 0x90, ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE("role " + std::to_string(static_cast<int>(c.role)) + " command " +
                 std::to_string(c.command) + " flags " + std::to_string(c.flags));
    // A new peer for each case, so an answer left unread cannot be taken for the next one's.
    PythonPeer rolePeer;
    std::shared_ptr<Connection> connection;
    if (c.role == Role::server)
      connection = connectServer(rolePeer, "srv");
    else
      connection = connectClient(rolePeer, c.role == Role::legacyClient);
    connection->start();
    ask(rolePeer, "recv");  // the announcement
    ask(rolePeer, "send " + std::to_string(c.command) + " " + std::to_string(c.flags) +
                     " 0 77 -");
    // Silence cannot be waited for, so a ping follows: if its answer is the first to arrive, the
    // request got none. Otherwise it must come second, which shows that the request was answered
    // just once.
    ask(rolePeer, "send 2 0x50 0 4242 -");
    std::string reply = ask(rolePeer, "recv");
    if (c.answer.empty()) {
      EXPECT_EQ(reply, "msg 2 144 0 0 4242 0 -");
    } else {
      EXPECT_EQ(reply, "msg " + c.answer);
      EXPECT_EQ(ask(rolePeer, "recv"), "msg 2 144 0 0 4242 0 -");
    }
    connection->stop();
  }
}

TEST_F(ConnectionWireTest, CompressedSendsInflateToTheOriginal) {
  auto connection = connectClient(peer, false);
  std::vector<uint8_t> zeros(1'000'000, 0);
  // The connection is not started, so no announcement goes ahead and the peer's first message is
  // this one.
  connection->send(Message::createEvent(300, static_cast<uint32_t>(zeros.size()), zeros.data()));
  auto reply = askWords(peer, "recvhash", 5);
  // 0xD8 is 0xD0 with the bit 0x08 that marks compressed data. Field 3 is the size as sent, field
  // 4 the hash of the inflated data, which can be compared with the original.
  EXPECT_EQ(reply[2], std::to_string(0xD8));
  EXPECT_LT(std::stoul(reply[3]), 10'000u);
  EXPECT_EQ(reply[4], sha256Hex(zeros.data(), zeros.size()));

  auto plain = Message::createEvent(301, static_cast<uint32_t>(zeros.size()), zeros.data());
  plain->setCompressionEnabled(false);
  connection->send(plain);
  reply = askWords(peer, "recvhash", 5);
  EXPECT_EQ(reply[2], std::to_string(0xD0));
  EXPECT_EQ(reply[3], "1000000");

  // Short data stays plain even when it is as regular as these 29 equal bytes.
  std::vector<uint8_t> text(29, 'a');
  connection->send(Message::createEvent(302, 29, text.data()));
  EXPECT_EQ(askWords(peer, "recv", 3)[2], std::to_string(0xD0));
}

TEST_F(ConnectionWireTest, LegacyConnectionSendsUncompressed) {
  auto connection = connectClient(peer, true);
  std::vector<uint8_t> zeros(100'000, 0);
  connection->send(Message::createEvent(300, static_cast<uint32_t>(zeros.size()), zeros.data()));
  const auto reply = askWords(peer, "recvhash", 5);
  EXPECT_EQ(reply[2], std::to_string(0xD0));
  EXPECT_EQ(reply[3], "100000");
}

TEST_F(ConnectionWireTest, PeersCompressedMessagesArriveInflated) {
  auto connection = connectClient(peer, false);
  EventRecorder recorder;
  recorder.attach(*connection);
  connection->start();
  const std::string text(5000, 'z');
  ask(peer, "sendz 300 0xA0 0 9 " + hexOf(text));
  ASSERT_TRUE(recorder.waitFor(1));
  const auto message = recorder.events()[0].message;
  ASSERT_TRUE(message);
  EXPECT_EQ(message->command(), 300u);
  // The flags are those given to 'sendz', without 0x08: to the receiver an inflated message looks
  // like one sent plain.
  EXPECT_EQ(message->flags(), 0xA0);
  EXPECT_EQ(message->requestId(), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message->data()), message->dataSize()), text);
  connection->setEventCallback(nullptr);
  connection->stop();
}

TEST_F(ConnectionWireTest, BrokenCompressedMessagesCloseTheConnectionOnce) {
  const std::string text(5000, 'z');
  // Compressed data starts with its inflated size in four bytes, lowest first, then the zlib
  // stream. The text holds 5000 bytes, so 4000 and 6000 are both wrong; 10000000 reads as 16, and
  // ffffff0f as 268,435,455, one byte short of 256 MiB.
  const std::string sends[] = {
      "sendz 300 0xD0 0 0 " + hexOf(text) + " 4000",  // prefix smaller than the data
      "sendz 300 0xD0 0 0 " + hexOf(text) + " 6000",  // prefix larger than the data
      "send 300 0xD8 0 0 10000000ffffffffffffffff",   // not a zlib stream
      "send 300 0xD8 0 0 010203",                     // no room for the prefix
      "send 300 0xD8 0 0 ffffff0f789c",               // 256 MiB promised by six bytes
  };
  for (const std::string& send : sends) {
    SCOPED_TRACE(send);
    PythonPeer brokenPeer;
    auto connection = connectClient(brokenPeer, false);
    EventRecorder recorder;
    recorder.attach(*connection);
    connection->start();
    ask(brokenPeer, send);
    ASSERT_TRUE(recorder.waitFor(1));
    // A well-formed message after the close must raise nothing. An event that should not come
    // cannot be waited for, so the test gives it 100 ms to show.
    ask(brokenPeer, "send 300 0xD0 0 0 -");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(recorder.events().size(), 1u);
    EXPECT_EQ(recorder.events()[0].kind, Connection::connectionClosed);
    EXPECT_EQ(connection->state(), Connection::stateRunning);
    connection->setEventCallback(nullptr);
    connection->stop();
  }
}

TEST_F(ConnectionWireTest, MessagesInPiecesArriveIntact) {
  struct Case {
    size_t size;
    int piece;
  };
  // No data, single bytes, 64 KiB and one byte less, and pieces that do not divide the size:
  // 200,000 in pieces of 7777 is 25 whole ones and a last of 5575.
  const Case cases[] = {{0, 1}, {1, 1}, {300, 1}, {65535, 4099}, {65536, 65536},
                        {200'000, 7777}, {1'500'000, 65537}};
  auto connection = connectClient(peer, false);
  EventRecorder recorder;
  recorder.attach(*connection);
  connection->start();
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ask(peer, "sendfill 400 0xD0 0 " + std::to_string(c.size) + " " + std::to_string(c.piece));
    ASSERT_TRUE(recorder.waitFor(++expected));
    const auto message = recorder.events().back().message;
    const auto bytes = fillBytes(c.size);
    ASSERT_EQ(message->dataSize(), c.size);
    EXPECT_EQ(message->bufferSize(), 16 + c.size);
    EXPECT_TRUE(c.size == 0 || std::memcmp(message->data(), bytes.data(), c.size) == 0);
  }
  connection->setEventCallback(nullptr);
  connection->stop();
}

// Several messages in one write reach the reader in one read: each must be
// cut at its own end, including one that the read takes only in part.
TEST_F(ConnectionWireTest, MessagesWrittenTogetherArriveApartAndInOrder) {
  const size_t sizes[] = {0, 5, 12'000, 3, 70'000, 1};
  std::string wire;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const auto bytes = randomBytes(sizes[i], static_cast<unsigned>(i));
    auto message = Message::createEvent(400 + static_cast<uint32_t>(i),
                                        static_cast<uint32_t>(bytes.size()), bytes.data());
    // No connection sends these messages; only their bytes are used. The six together are 6 * 16
    // bytes of header and 82,009 of data, 82,105 in all.
    wire += Zorvan::Test::hex(message->buffer(), message->bufferSize());
  }
  auto connection = connectClient(peer, false);
  EventRecorder recorder;
  recorder.attach(*connection);
  connection->start();
  ask(peer, "sendraw " + wire);
  ASSERT_TRUE(recorder.waitFor(std::size(sizes)));
  const auto events = recorder.events();
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(i);
    const auto bytes = randomBytes(sizes[i], static_cast<unsigned>(i));
    ASSERT_EQ(events[i].message->command(), 400 + i);
    ASSERT_EQ(events[i].message->dataSize(), sizes[i]);
    EXPECT_TRUE(sizes[i] == 0 || std::memcmp(events[i].message->data(), bytes.data(), sizes[i]) == 0);
  }
  connection->setEventCallback(nullptr);
  connection->stop();
}

TEST_F(ConnectionWireTest, LargeMessageToASlowReaderArrivesIntact) {
  auto connection = connectClient(peer, false);
  const size_t size = 64u << 20;
  std::vector<uint8_t> bytes = randomBytes(size, 28);
  // Random bytes do not shrink, so all 67,108,864 go over the wire. The peer is told to read only
  // after send has returned, so send must not wait for it; in pieces of 4093 that takes about
  // 16,400 reads.
  auto message = Message::createEvent(500, static_cast<uint32_t>(size), bytes.data());
  connection->send(message);
  const auto reply = askWords(peer, "recvhash 4093", 5, slowReadLimitSeconds);
  EXPECT_EQ(reply[3], std::to_string(size));
  EXPECT_EQ(reply[4], sha256Hex(bytes.data(), size));
}

TEST_F(ConnectionWireTest, HeaderAboveTheLimitClosesTheConnection) {
  auto connection = connectClient(peer, false);
  EventRecorder recorder;
  recorder.attach(*connection);
  connection->start();
  // The header is little-endian: command 300, flags 0x50 and, in the last four bytes, a data size
  // of 0x10000001, one more than 256 MiB. No data follows, so the header alone brings the close.
  ask(peer, "sendraw 2c0100005000000000000000" "01000010");
  ASSERT_TRUE(recorder.waitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(recorder.events().size(), 1u);
  EXPECT_EQ(recorder.events()[0].kind, Connection::connectionClosed);
  connection->setEventCallback(nullptr);
  connection->stop();
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The six characters of the label are cut; stol then skips the blanks and stops at the unit
    // behind the number.
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return 0;
}

TEST_F(ConnectionWireTest, AnnouncedButUnsentDataCostsLittleMemory) {
  constexpr int count = 16;
  std::vector<std::unique_ptr<PythonPeer>> peers;
  std::vector<std::shared_ptr<ClientConnection>> connections;
  const long before = residentKiB();
  for (int i = 0; i < count; ++i) {
    peers.push_back(std::make_unique<PythonPeer>());
    connections.push_back(connectClient(*peers.back(), false));
    connections.back()->start();
    // The announced size is 0x10000000, exactly 256 MiB and one byte less than the header that the
    // test above expects to be refused.
    ask(*peers.back(), "sendraw 2c0100005000000000000000" "00000010");
  }
  // Let every connection take its header in.
  for (auto& p : peers)
    ask(*p, "recv");
  // The 'recv' above takes the connection's own announcement, which does not show that the header
  // was read. A ping cannot show it either, as its bytes would count as the announced data.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The bound is 64 MiB for all 16 connections together, 4 MiB each, where full buffers would come
  // to 4 GiB.
  const long grown = residentKiB() - before;
  // 256 MiB each when the announced size is taken at its word.
  EXPECT_LT(grown, 64 * 1024) << grown << " KiB";
  for (auto& connection : connections)
    connection->stop();
}

}  // namespace
