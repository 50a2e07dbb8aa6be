/*
 * Checks the client side of instrument sharing in three layers: the status, unpacking and connect
 * helpers on their own, a ZVISSServer talking to a scripted peer, and the library's init and fini
 * around such a server. In the wire tests the test thread plays the remote side: it sends the peer
 * text commands, reads back the request ids and answers with them, while a client call that waits
 * for an answer runs in std::async. Events are handled later on other threads, so results are
 * polled with eventually, and a later event with a visible effect proves that earlier ones have
 * been handled.
 */
#include "core/event_loop.h"
#include "core/handle_list.h"
#include "data_unpacker.h"
#include "hw/zviss_fixture.h"
#include "list/device_list.h"
#include "network/connect_stage_hook.h"
#include "network/device_list_item_zviss.h"
#include "network/legacy_connect.h"
#include "network/network_connection.h"
#include "network/network_exceptions.h"
#include "network/network_requests.h"
#include "network/server_entry_record.h"
#include "nwpeer/silent_listener.h"
#include "nwpeer/unanswered_port.h"
#include "support/gate.h"
#include "support/handler_hold.h"
#include "support/heap_bytes.h"
#include "support/threads.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Device-type masks of the C interface.
constexpr uint32_t kOscilloscope = 1;
// These are bits, not running numbers: a record with types=3 offers both, and canopen=2 leaves the
// generator free while the oscilloscope is taken.
constexpr uint32_t kGenerator = 2;

// --- Bindings ---------------------------------------------------------------

TEST(NetworkBindings, CheckStatusThrowsTheClassOfEachCode) {
  // Zero and positive statuses pass, so a call that returns a count or a size as its status can go
  // through checkStatus too.
  EXPECT_NO_THROW(Network::checkStatus(0));
  EXPECT_NO_THROW(Network::checkStatus(5));
  struct Case {
    int32_t status;
    const char* text;
  };
  // Each code here has an exception that carries both the number and a fixed text, and callers may
  // depend on either.
  const Case cases[] = {{-1, "Error unknown"},
                        {-5, "Error timeout"},
                        {-9, "Error connection refused"},
                        {-17, "Error host not found (authoritative)"},
                        {-19, "Error invalid argument"}};
  for (const Case& c : cases) {
    try {
      Network::checkStatus(c.status);
      ADD_FAILURE() << c.status << " did not throw";
    } catch (const Network::Exception& e) {
      EXPECT_EQ(e.code, c.status);
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // The loop above catches by the common base, so it cannot tell the classes apart. This line
  // checks the derived class for one of the codes.
  EXPECT_THROW(Network::checkStatus(-5), Network::ErrorTimeoutException);
  // Negative codes without a class of their own must still throw, as a plain std::runtime_error
  // that names the number. The Network::Exception handler comes first so that such an exception is
  // reported here and not taken for the plain one.
  for (const int32_t status : {-18, -20, -64}) {
    try {
      Network::checkStatus(status);
      ADD_FAILURE() << status << " did not throw";
    } catch (const Network::Exception&) {
      ADD_FAILURE() << status << " has no class of its own";
    } catch (const std::runtime_error& e) {
      // For -18 this gives "libzorvan-nw error -18: " followed by the network library's own text
      // for the code.
      const std::string expected =
          "libzorvan-nw error " + std::to_string(status) + ": " + zorvan_nw_get_status_str(status);
      EXPECT_EQ(e.what(), expected);
    }
  }
}

TEST(NetworkBindings, ReadsVersionsBlocksAndUuids) {
  // Four little-endian 16-bit words, the last part of the version first: 4, 3, 2, 1 on the wire
  // reads as 1.2.3.4.
  const std::vector<uint8_t> bare = {4, 0, 3, 0, 2, 0, 1, 0};
  DataUnpacker reader(bare.data(), bare.size());
  const Version version = Network::readVersion(reader, false);
  EXPECT_EQ(version.toString(), "1.2.3.4");
  EXPECT_EQ(reader.offset(), 8u);

  // With the second argument true, a 32-bit length and that many characters follow the four words.
  // Here 3 and "abc" are appended to the number without a separator.
  std::vector<uint8_t> extra = bare;
  for (const int byte : {3, 0, 0, 0, int{'a'}, int{'b'}, int{'c'}})
    extra.push_back(static_cast<uint8_t>(byte));
  DataUnpacker withExtra(extra.data(), extra.size());
  EXPECT_EQ(Network::readVersion(withExtra, true).toString(), "1.2.3.4abc");

  // One byte short of the four words, so the last word cannot be read.
  DataUnpacker seven(bare.data(), 7);
  EXPECT_THROW(Network::readVersion(seven, false), std::out_of_range);

  // The length says 5 but two bytes follow; the block must be refused, not cut to what is there.
  const std::vector<uint8_t> blockPastEnd = {5, 0, 0, 0, 1, 2};
  DataUnpacker blocks(blockPastEnd.data(), blockPastEnd.size());
  EXPECT_THROW(blocks.readBlock(), std::out_of_range);

  // Four bytes come before the 16 of the uuid, 20 in all, and the reader has to skip them:
  // data[15] is 15 only if the uuid starts at the fifth byte.
  std::vector<uint8_t> uuidBytes = {9, 9, 9, 9};
  for (uint8_t i = 0; i < 16; ++i)
    uuidBytes.push_back(i);
  zorvan_core_uuid uuid{};
  DataUnpacker shortUuid(uuidBytes.data(), 19);
  EXPECT_THROW(Network::readUuid(shortUuid, uuid), std::out_of_range);
  // With 19 bytes the read fails as a whole: the offset stays at 0, so the four leading bytes are
  // not consumed before the shortage is found.
  EXPECT_EQ(shortUuid.offset(), 0u);
  DataUnpacker fullUuid(uuidBytes.data(), uuidBytes.size());
  Network::readUuid(fullUuid, uuid);
  EXPECT_EQ(uuid.data[15], 15);
}

// A connect the network library refuses at once never calls back: the
// record made for the callback is freed here (LeakSanitizer would tell).
TEST(NetworkBindings, RefusedConnectCallFreesItsRecord) {
  // Nothing here initialises the network library, and the test depends on that: connect then
  // throws at once and does not report through status. A test that left the library initialised in
  // the same process would change the outcome.
  Network::LegacyConnects attempts;
  int32_t status = 0;
  EXPECT_THROW(attempts.connect("127.0.0.1:1", status), std::runtime_error)
      << "the network library is not initialised";
}

// Connects given up while the network still makes them, as the connect
// bound or a disconnect gives them up, keep nothing each.
TEST(NetworkBindings, CancelledConnectsKeepNothing) {
  zorvan_hw_init();
  UnansweredPort unanswered;
  const std::string url = "127.0.0.1:" + std::to_string(unanswered.port());
  uint64_t grown = 0;
  {
    // The connects live in a block of their own so that they are destroyed before the fini below
    // stops the network library.
    Network::LegacyConnects attempts;
    const auto giveUp = [&](int times) {
      for (int round = 0; round < times; ++round) {
        // A fresh canceller and flag for every round. The callback refers to the flag on this
        // stack frame, so cancel has to have delivered the failure before the round ends.
        Network::LegacyConnectCanceller canceller;
        std::atomic<bool> failed{false};
        const auto pending = attempts.start(
            url,
            [&](std::shared_ptr<Network::Connection> connection, int32_t) {
              failed = connection == nullptr;
            },
            &canceller);
        // There is no wait between this call and the check: the callback must have run with a null
        // connection by the time cancel returns.
        canceller.cancel();
        EXPECT_TRUE(failed) << "a connect given up was not told so at once";
      }
    };
    // A first batch brings one-time allocations and caches into the baseline, so that what grows
    // afterwards belongs to the single connects.
    giveUp(100);
    const uint64_t before = heapBytes();
    giveUp(2000);
    // The network library lets go of its side of each on its own threads.
    eventually([&] {
      // The difference is unsigned, so the baseline is capped at the current size: with 1000 bytes
      // before and 900 now it gives 900 - 900 = 0 and not a huge number.
      grown = heapBytes() - std::min(before, heapBytes());
      // 65,536 bytes over 2000 connects is about 32 bytes each, so even a small record left behind
      // by every connect goes over the bound.
      return grown < 64u * 1024;
    });
  }
  zorvan_hw_fini();
  EXPECT_LT(grown, 64u * 1024) << "2000 cancelled connects kept " << grown << " bytes";
}

// A connect given up once the network library has made its connection (its
// cancel refused: the report is on its way) is closed by that report before
// the network library stops: closing the connects waits for it as for the
// report of a connect still pending, since after the network fini its
// connection can no longer be deleted and stays open (and its handle
// leaks). The report is held on its network thread until the close waits
// for it, or until the network library has stopped without that wait.
TEST(NetworkBindings, AConnectGivenUpAfterItsConnectionWasMadeClosesBeforeTheNetworkStops) {
  using namespace std::chrono_literals;
  // The network library is initialised directly, without the hardware library, so that the
  // teardown below decides exactly when its fini runs.
  zorvan_nw_init();
  SilentListener listener;
  HandlerHold report;
  // Shared with the hook, which holds its own reference, because the hook runs on other threads
  // and stays installed until it is replaced further down.
  const auto awaited = std::make_shared<Gate>();
  Network::setConnectStageHookForTests(
      [point = report.point(), awaited](Network::ConnectStage stage) {
        if (stage == Network::ConnectStage::Reported)
          point->stopHere();
        else if (stage == Network::ConnectStage::ReportsAwaited)
          awaited->open();
      });
  // Held by pointer so that the teardown thread can destroy the connects at a chosen moment, ahead
  // of the network fini.
  auto attempts = std::make_unique<Network::LegacyConnects>();
  Network::LegacyConnectCanceller canceller;
  std::atomic<bool> toldFailed{false};
  attempts->start(
      "127.0.0.1:" + std::to_string(listener.port()),
      [&](std::shared_ptr<Network::Connection> connection, int32_t) {
        toldFailed = connection == nullptr;
      },
      &canceller);
  // The cancel has to come after the report has reached its hold. Cancelled earlier, the connect
  // would still be pending and the case this test is about would not arise.
  const bool reported = report.waitReached(60s);
  canceller.cancel();
  // Read while the report is still held, so a true value can only come from the cancel and not
  // from the report itself.
  const bool told = toldFailed.load();
  // Destroying the connects is expected to block until the held report is released, and this
  // thread is the one that releases it. Done here directly, the two would wait for each other.
  auto teardown = std::async(std::launch::async, [&] {
    attempts.reset();
    zorvan_nw_fini();
  });
  // A call on a null connection serves as a probe: once the library has stopped, it answers that
  // it is not initialised. No real connection is needed to ask.
  const auto networkStopped = [] {
    return zorvan_nw_connection_delete(nullptr) == ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
  };
  // One of two things must happen while the report is held: the close starts to wait for it, or
  // the network library stops without waiting. If neither does, the teardown thread is stuck and
  // could not be joined, so the test is ended on the spot.
  if (reported && !eventually([&] { return awaited->waitFor(0ms) || networkStopped(); }, 60s))
    endOnDeadlock("the connects' close neither waited for the report nor let the network stop");
  // Sampled before the release, which tells which of the two outcomes ended the wait above.
  const bool closeWaited = awaited->waitFor(0ms);
  report.release();
  getWithin(teardown, 60s, "the close of the connects and the network fini");
  // The hook is global. It is taken out before the first ASSERT, which returns from the test and
  // would otherwise leave the hook in place for the tests that follow.
  Network::setConnectStageHookForTests({});
  ASSERT_TRUE(reported) << "the connect was never reported";
  EXPECT_TRUE(told) << "the connect given up was not told so at once";
  EXPECT_TRUE(closeWaited)
      << "the connects closed without waiting for the report of the one given up";
  // Counted at the listener, the far end of the connection, since the client can no longer be
  // asked once its library has stopped.
  EXPECT_TRUE(eventually([&] { return listener.openCount() == 0; }, 20s))
      << "the connection of the connect given up stayed open after the network library stopped";
}

// A count of 0xFFFFFFFF in four bytes must not make the reader allocate.
TEST(NetworkBindings, ListAndFlagSetCountsAreWeighedBeforeAllocating) {
  // The count claims 4,294,967,295 elements, which would be 32 GiB of doubles or 512 MiB of packed
  // flags, while three bytes follow it.
  const std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  // ru_maxrss is a high-water mark that does not fall again, so memory taken and given back before
  // the exception gets out still shows up in the difference.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  {
    DataUnpacker reader(huge.data(), huge.size());
    std::vector<double> values;
    EXPECT_THROW(reader.readList(values), std::out_of_range);
    EXPECT_TRUE(values.empty());
  }
  {
    DataUnpacker reader(huge.data(), huge.size());
    // Starts with one flag so that the check below can see that a refused read leaves the caller's
    // vector as it was.
    std::vector<bool> flags = {true};
    EXPECT_THROW(reader.readFlagSet(flags), std::out_of_range);
    EXPECT_EQ(flags.size(), 1u);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Linux counts ru_maxrss in KiB, so the bound is 64 MiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak memory grew (KiB)";

  std::vector<uint8_t> wire;
  // Flags are packed from the highest bit down after a 32-bit count. The first eight, 1011 0000,
  // make 0xB0, and the ninth stands alone in the top bit of the next byte, 0x80.
  appendFlagSet(wire, {true, false, true, true, false, false, false, false, true});
  EXPECT_EQ(wire, (std::vector<uint8_t>{9, 0, 0, 0, 0xB0, 0x80}));
  DataUnpacker reader(wire.data(), wire.size());
  std::vector<bool> flags;
  reader.readFlagSet(flags);
  EXPECT_EQ(flags, (std::vector<bool>{true, false, true, true, false, false, false, false, true}));
}

// The record has fixed fields: two texts of 32 bytes, three 32-bit numbers and two floats, 32 + 32
// + 12 + 8 = 84 bytes. A text that fills its field has no terminator, so readers must bound it by
// the field's size.
TEST(NetworkBindings, EntryRecordsCutLongTextsWithoutNul) {
  std::vector<uint8_t> payload;
  Network::appendText(payload, std::string(40, 'x').c_str());
  Network::appendText(payload, "short");
  for (const uint32_t number : {7u, 8u, 9u}) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&number);
    payload.insert(payload.end(), bytes, bytes + 4);
  }
  for (const float value : {1.5f, -2.0f}) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    payload.insert(payload.end(), bytes, bytes + 4);
  }
  std::array<uint8_t, 84> out;
  // A fill that is neither zero nor part of the input makes bytes the writer leaves untouched
  // visible, above all the padding after the short text.
  out.fill(0xEE);
  DataUnpacker reader(payload.data(), payload.size());
  writeServerEntryRecord(reader, out.data());
  ServerEntryRecord record;
  // Copied into the struct and not cast, because the byte array need not be aligned for its
  // numbers and floats.
  std::memcpy(&record, out.data(), sizeof record);
  // The length is given explicitly: the 40 characters were cut to 32 and no NUL follows them, so
  // reading this as a C string would run into text2.
  EXPECT_EQ(std::string(record.text1, 32), std::string(32, 'x'));
  EXPECT_EQ(std::string(record.text2), "short");
  // The last byte of the field is zero and not 0xEE, so the rest after a short text is cleared up
  // to the end.
  EXPECT_EQ(record.text2[31], 0);
  EXPECT_EQ(record.number3, 9u);
  EXPECT_EQ(record.value2, -2.0f);
}

// --- Wire -------------------------------------------------------------------

class ZvissServer : public ZvissFixture {};

// Follows one connection from the set-up through each request code of io. Every code is paired
// with one wire command: 0x90005 with 0x10A, 0x90006 with 0x10B, 0x90007 with 0x10C and 0x90008
// with 0x10D.
TEST_F(ZvissServer, SetUpSendsExactlyTheFiveRequestsAndObjectIoAsksTheServer) {
  makeServer();
  connectWith({"serial=11 types=1 canopen=1"});
  EXPECT_EQ(m_server->getName(), "Peer");
  EXPECT_EQ(m_server->getDescription(), "Served");
  EXPECT_EQ(m_server->getVersion().toString(), "1.2.3.4-a");
  const ZVISSServer::Info info = m_server->getInfo();
  EXPECT_TRUE(info.flagA);
  EXPECT_FALSE(info.flagB);
  EXPECT_TRUE(info.flagC);
  EXPECT_FALSE(info.flagD);
  EXPECT_EQ(info.uuid.data[15], 15);
  EXPECT_EQ(peer("next 0.2"), "none") << "the client sent more than the set-up";

  // Hand texts: 0x10A with both texts, accepted.
  const char* texts[2] = {"user", "secret"};
  // Starts at 9, neither of the values a flag would take, so the 1 checked later must have been
  // written by the call.
  uint8_t accepted = 9;
  uint32_t length = 1;
  // io does not return before the peer has answered, so it runs on another thread while this one
  // reads the request and responds.
  auto handed = std::async(std::launch::async, [&] {
    return m_server->io(0x90005, texts, sizeof texts, &accepted, &length);
  });
  // Of the words the peer returns, number 1 is the command, number 4 the request id that the
  // answer must repeat, and number 5 the payload in hex, "-" when empty.
  std::vector<std::string> request = words(peer("next 20"));
  ASSERT_EQ(request.size(), 6u);
  EXPECT_EQ(request[1], std::to_string(0x10A));
  // Each text goes out as a 32-bit little-endian length and its characters without a NUL: 4 and
  // "user", then 6 and "secret".
  EXPECT_EQ(request[5],
            "04000000"
            "75736572"
            "06000000"
            "736563726574");
  // An answer without a payload is enough for acceptance: the call succeeds and writes 1.
  peer("respond 0x10A " + request[4] + " -");
  EXPECT_EQ(handed.get(), 0u);
  EXPECT_EQ(accepted, 1);

  // Entry records, the current one and the plain command.
  const std::string entry = build("entry " + std::string(40, 'n') + " b 1 2 3 0.5 0.25");
  // Room for two whole records of 84 bytes with 32 bytes to spare. The peer sends three, and the
  // third is dropped, not written in part.
  std::array<uint8_t, 200> records{};
  uint32_t recordsLength = 200;
  auto listed = std::async(std::launch::async, [&] {
    return m_server->io(0x90006, nullptr, 0, records.data(), &recordsLength);
  });
  request = words(peer("next 20"));
  EXPECT_EQ(request.at(1), std::to_string(0x10B));
  peer("respond 0x10B " + request.at(4) + " " +
       build("blocks " + entry + " " + entry + " " + entry));
  EXPECT_EQ(listed.get(), 0u);
  EXPECT_EQ(recordsLength, 168u) << "200 bytes hold two records";
  std::string written;
  for (uint32_t i = 0; i < recordsLength; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", records[i]);
    written += hex;
  }
  // entry84 builds the fixed form of the same entry, with the 40-character text cut to its field,
  // so the comparison covers the layout of both records byte by byte.
  const std::string expected = build("entry84 " + std::string(40, 'n') + " b 1 2 3 0.5 0.25");
  EXPECT_EQ(written, expected + expected);

  std::array<uint8_t, 84> current{};
  uint32_t currentLength = 84;
  auto asked = std::async(std::launch::async, [&] {
    return m_server->io(0x90007, nullptr, 0, current.data(), &currentLength);
  });
  request = words(peer("next 20"));
  EXPECT_EQ(request.at(1), std::to_string(0x10C));
  peer("respond 0x10C " + request.at(4) + " -");
  EXPECT_EQ(asked.get(), 0u);
  // An empty answer is a success that writes nothing; callers have to look at the length, not at
  // the result, to learn whether there is an entry.
  EXPECT_EQ(currentLength, 0u);

  auto plain = std::async(std::launch::async,
                          [&] { return m_server->io(0x90008, nullptr, 0, nullptr, nullptr); });
  request = words(peer("next 20"));
  EXPECT_EQ(request.at(1), std::to_string(0x10D));
  EXPECT_EQ(request.at(5), "-");
  peer("error 0x10D " + request.at(4) + " 3");
  // The 3 in the peer's error is not passed on: io returns its own code 1, the same as for a
  // missing connection.
  EXPECT_EQ(plain.get(), 1u) << "an error response fails the plain command";
}

// The server is made but never connected. In the table 4 stands for an input or a size that does
// not fit the code, 5 for an output given to a code that has none, 2 for an unknown code and 1 for
// a missing connection. Shape is judged first: 0x90007 with 83 bytes gives 4 even without a
// connection.
TEST_F(ZvissServer, ObjectIoShapes) {
  makeServer();
  uint8_t byte = 0;
  uint32_t length = 0;
  const uint8_t one = 1;
  std::array<uint8_t, 84> record{};
  struct Case {
    const char* name;
    uint32_t code;
    const void* input;
    uint32_t inputLength;
    void* output;
    uint32_t outputLength;
    bool lengthPointer;
    uint32_t expected;
  };
  const Case cases[] = {
      {"0x9000A with no room", 0x9000A, nullptr, 0, &byte, 0, true, 4},
      {"0x9000A with an input", 0x9000A, &one, 1, &byte, 1, true, 4},
      {"0x9000B with two bytes", 0x9000B, &one, 2, nullptr, 0, false, 4},
      {"0x9000B with an output", 0x9000B, &one, 1, &byte, 1, true, 5},
      {"0x90007 with 83 bytes", 0x90007, nullptr, 0, record.data(), 83, true, 4},
      {"0x90007 with 85 bytes", 0x90007, nullptr, 0, record.data(), 85, true, 4},
      {"0x90008 with an output", 0x90008, nullptr, 0, &byte, 1, true, 5},
      {"0x90008 with an input", 0x90008, &one, 1, nullptr, 0, false, 4},
      {"0x90008 without a connection", 0x90008, nullptr, 0, nullptr, 0, false, 1},
      {"0x90006 without a connection", 0x90006, nullptr, 0, record.data(), 84, true, 1},
      {"an unknown code", 0x90010, nullptr, 0, nullptr, 0, false, 2},
  };
  for (const Case& c : cases) {
    // Set anew for each case because io takes the length as both input and output and may have
    // changed it.
    length = c.outputLength;
    EXPECT_EQ(
        m_server->io(c.code, c.input, c.inputLength, c.output, c.lengthPointer ? &length : nullptr),
        c.expected)
        << c.name;
  }
  // The array itself has the right size, so the fault is found only by looking at the pointers in
  // it, and that happens before the connection is asked for.
  const char* texts[2] = {"a", nullptr};
  length = 1;
  EXPECT_EQ(m_server->io(0x90005, texts, sizeof texts, &byte, &length), 4u)
      << "a null text pointer is bad input";

  // 0x9000B writes a setting and 0x9000A reads it back. It is kept in the client, so both work
  // without a connection, and it starts as 0.
  length = 1;
  ASSERT_EQ(m_server->io(0x9000A, nullptr, 0, &byte, &length), 0u);
  EXPECT_EQ(byte, 0);
  ASSERT_EQ(m_server->io(0x9000B, &one, 1, nullptr, nullptr), 0u);
  length = 1;
  ASSERT_EQ(m_server->io(0x9000A, nullptr, 0, &byte, &length), 0u);
  EXPECT_EQ(byte, 1);
}

// --- Records and events through the device list's C functions -------------

TEST_F(ZvissServer, CombinedRecordsListTheirMembersAndOthersSkipTheBlock) {
  makeServer();
  connectWith({"serial=21 pid=2 members=301,302,303 name=Trio", "serial=22 pid=5 members=9,8"});
  const auto combined =
      std::dynamic_pointer_cast<DeviceListItemZVISS>(list().getBySerialNumber(21));
  ASSERT_TRUE(combined);
  std::vector<uint32_t> serials;
  for (const RemoteMemberRecord& member : combined->getMembers())
    serials.push_back(member.serialNumber);
  EXPECT_EQ(serials, (std::vector<uint32_t>{301, 302, 303}));
  EXPECT_EQ(zorvan_hw_devicelistitem_get_product_id(item(21)), 2u);
  const auto other = std::dynamic_pointer_cast<DeviceListItemZVISS>(list().getBySerialNumber(22));
  ASSERT_TRUE(other);
  // The record was announced with members 9 and 8, but for product id 5 they are not taken over;
  // product id 2 above gets its list in the order sent.
  EXPECT_TRUE(other->getMembers().empty());
  char name[16] = {};
  zorvan_hw_devicelistitem_get_name(item(21), name, sizeof name);
  EXPECT_STREQ(name, "Trio");
}

// The instruments inside a shared item are told from the records the server
// sent with it; a single instrument contains none, which is no error.
TEST_F(ZvissServer, ContainedDevicesOfASharedItemAreItsServersRecords) {
  // One row of expected values. A year of 0 means no calibration date and an empty text means the
  // record has none; both must come back as not supported.
  struct Member {
    uint32_t serial;
    uint32_t productId;
    std::string name;
    std::string shortName;
    std::string shortestName;
    uint32_t year;
    uint32_t month;
    uint32_t day;
    uint16_t channels;
  };
  const Member members[] = {{301, 0x1A, "AlphaScope", "Alpha", "A", 2024, 3, 21, 4},
                            {302, 0x1B, "BetaScope", "Beta", "B", 0, 0, 0, 2},
                            {303, 0x1C, "GammaScope", "Gamma", "", 2023, 12, 1, 8}};
  std::string specs;
  for (const Member& m : members) {
    // The peer's record holds the date as year, month and day from the top down: 2024-03-21
    // becomes 0x07E80315.
    const uint32_t stored = m.year << 16 | m.month << 8 | m.day;
    // Gives for the first row 301/26/AlphaScope/Alpha/A/132645653/4. An empty text is written as
    // "-" so that the field keeps its place.
    specs += (specs.empty() ? "" : ",") + std::to_string(m.serial) + "/" +
             std::to_string(m.productId) + "/" + m.name + "/" + m.shortName + "/" +
             (m.shortestName.empty() ? "-" : m.shortestName) + "/" + std::to_string(stored) +
             "/" + std::to_string(m.channels);
  }
  makeServer();
  connectWith({"serial=21 pid=2 name=Trio members=" + specs, "serial=22 pid=5"});
  const uint32_t trio = item(21);
  const uint32_t single = item(22);
  ASSERT_NE(trio, 0u);
  ASSERT_NE(single, 0u);

  uint32_t serials[2] = {};
  // The return value is the full number of members even when the buffer is smaller: 3 is returned,
  // two are written. The call with null and 0 further down uses this to ask for the size.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(trio, serials, 2), 3u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(serials[0], 301u);
  EXPECT_EQ(serials[1], 302u);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(trio, nullptr, 0), 3u);

  // A text export's length and status, and what a buffer of 4 holds.
  const auto expectText = [](const Member& m, const std::string& expected, auto&& read) {
    // Filled with x so that a missing terminator would show. For AlphaScope the call returns the
    // full length 10 and writes "Alp" and a NUL, so a caller can tell that its buffer was too
    // small.
    char small[4] = {'x', 'x', 'x', 'x'};
    const uint32_t length = read(m.serial, small, uint32_t{sizeof small});
    if (expected.empty()) {
      EXPECT_EQ(length, 0u) << m.serial;
      EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_NOT_SUPPORTED) << m.serial;
      return;
    }
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS) << m.serial;
    EXPECT_EQ(length, expected.size()) << m.serial;
    EXPECT_EQ(std::string(small), expected.substr(0, 3)) << m.serial;
  };
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(zorvan_hw_devicelistitemcombined_get_product_id(trio, m.serial), m.productId);
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
    expectText(m, m.name, [&](uint32_t serial, char* buffer, uint32_t length) {
      return zorvan_hw_devicelistitemcombined_get_name(trio, serial, buffer, length);
    });
    expectText(m, m.shortName, [&](uint32_t serial, char* buffer, uint32_t length) {
      return zorvan_hw_devicelistitemcombined_get_name_short(trio, serial, buffer, length);
    });
    expectText(m, m.shortestName, [&](uint32_t serial, char* buffer, uint32_t length) {
      return zorvan_hw_devicelistitemcombined_get_name_shortest(trio, serial, buffer, length);
    });
    const uint32_t date = zorvan_hw_devicelistitemcombined_get_calibration_date(trio, m.serial);
    if (m.year == 0) {
      EXPECT_EQ(date, 0u);
      EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
    } else {
      // The C interface packs the date the other way round, day on top and year in the low 16
      // bits: 2024-03-21 is 0x150307E8.
      EXPECT_EQ(date, m.day << 24 | m.month << 16 | m.year);
      EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
    }
    EXPECT_EQ(zorvan_hw_devicelistitemcombined_get_oscilloscope_channel_count(trio, m.serial),
              m.channels);
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  }

  EXPECT_EQ(zorvan_hw_devicelistitemcombined_get_product_id(trio, 999), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_CONTAINED_DEVICE_SERIALNUMBER);
  // The same unknown serial gives a different status here than for the product id: the date call
  // reports not supported, just as for a member without a date.
  EXPECT_EQ(zorvan_hw_devicelistitemcombined_get_calibration_date(trio, 999), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);

  EXPECT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(single, serials, 2), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS) << "an empty list";
  // Serial 301 belongs to the other item. A lookup goes by the item asked, so it is not found in
  // this one.
  EXPECT_EQ(zorvan_hw_devicelistitemcombined_get_oscilloscope_channel_count(single, 301), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_CONTAINED_DEVICE_SERIALNUMBER);
}

TEST_F(ZvissServer, UnavailableTypesCountTheirRemoteUser) {
  makeServer();
  // Bytes after the last field a record needs are ignored.
  connectWith({"serial=31 types=3 canopen=2 texts=A,Spare", "serial=32 types=1 canopen=0"});
  char by[16] = {};
  // canopen=2 leaves the oscilloscope bit out, so that type is in use and takes the first text,
  // "A", as its user. No further type is in use, so "Spare" is surplus.
  EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(item(31), kOscilloscope));
  zorvan_hw_devicelistitem_opened_by(item(31), kOscilloscope, by, sizeof by);
  EXPECT_STREQ(by, "A");
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(item(31), kGenerator));
  zorvan_hw_devicelistitem_opened_by(item(32), kOscilloscope, by, sizeof by);
  // This record has a type in use but no text for it, and the placeholder is told in its place.
  EXPECT_STREQ(by, "Unknown");
  EXPECT_EQ(zorvan_hw_devicelistitem_open_generator(item(31)), 0u)
      << "remote instruments cannot be opened yet";
}

// The peer sends several records under one serial. As long as the entry exists, later ones change
// nothing, not even the name; a removal ends that.
TEST_F(ZvissServer, FirstAnnouncementOfASerialWins) {
  makeServer();
  connectWith({"serial=41 name=First", "serial=41 name=Second"});
  EXPECT_EQ(list().getCount(), 1u);
  char name[16] = {};
  zorvan_hw_devicelistitem_get_name(item(41), name, sizeof name);
  EXPECT_STREQ(name, "First");
  peer("event 0x205 " + build("record serial=41 name=Third"));
  peer("event 0x206 " + build("u32 41"));
  // drain is called in each round so that work queued on the event loop is done before the list is
  // counted.
  ASSERT_TRUE(eventually([&] {
    drain();
    return list().getCount() == 0;
  }));
  // The entry is gone with the 0x206, so a 0x205 adds it anew.
  peer("event 0x205 " + build("record serial=41 name=Fourth"));
  ASSERT_TRUE(eventually([&] { return list().getCount() == 1; }));
  zorvan_hw_devicelistitem_get_name(item(41), name, sizeof name);
  EXPECT_STREQ(name, "Fourth");
  // A removal of a serial that was never listed has no effect. Serial 42 is sent last as a marker:
  // events are handled in order, so a count of 2 shows that "Fifth" has already been passed over.
  peer("event 0x206 " + build("u32 99"));
  peer("event 0x205 " + build("record serial=41 name=Fifth"));
  peer("event 0x205 " + build("record serial=42"));
  ASSERT_TRUE(eventually([&] { return list().getCount() == 2; }));
  zorvan_hw_devicelistitem_get_name(item(41), name, sizeof name);
  EXPECT_STREQ(name, "Fourth");
}

// The server keeps its own memory of announced serials, separate from the device list. Taking the
// item out of the list does not clear it, so a new announcement of 51 is ignored; 52 follows as
// the marker that it was handled.
TEST_F(ZvissServer, KnownSerialWhoseItemIsGoneIsNotAddedAgain) {
  makeServer();
  connectWith({"serial=51"});
  std::shared_ptr<AbstractDeviceListItem> listed = list().getBySerialNumber(51);
  ASSERT_TRUE(listed);
  list().remove(listed);
  // Drops the test's own reference, so that the item is not kept alive from here when the serial
  // is announced again.
  listed.reset();
  peer("event 0x205 " + build("record serial=51"));
  peer("event 0x205 " + build("record serial=52"));
  ASSERT_TRUE(eventually([&] { return item(52) != 0; }));
  EXPECT_EQ(item(51), 0u);
}

TEST_F(ZvissServer, AvailabilityEventsChangeOnlyWhatTheyName) {
  makeServer();
  connectWith({"serial=61 types=3 canopen=3"});
  // Atomic because the signal is raised on another thread than the one that reads it.
  std::atomic<int> changes{0};
  const auto listed = list().getBySerialNumber(61);
  // Declared after the counter and so disconnected before the counter goes away, even when an
  // ASSERT leaves the test early.
  boost::signals2::scoped_connection counted =
      listed->canOpenChanged.connect([&](const AbstractDeviceListItem&, DeviceType) { ++changes; });
  // An event must name exactly one offered type of a listed serial. These name two types, none, a
  // type the item lacks and an unknown serial. The count of exactly 1 after the next event shows
  // that they raised no signal.
  for (const char* ignored : {"availability 61 3 0 X", "availability 61 0 0 X",
                              "availability 61 8 0 X", "availability 99 1 0 X"})
    peer("event 0x208 " + build(ignored));
  // Without a text the payload is nine bytes: a 32-bit serial, a 32-bit type and one byte for
  // whether it can be opened.
  peer("event 0x208 " + build("availability 61 1 0"));
  ASSERT_TRUE(eventually([&] { return changes.load() == 1; }));
  char by[16] = "junk";
  zorvan_hw_devicelistitem_opened_by(item(61), kOscilloscope, by, sizeof by);
  EXPECT_STREQ(by, "Unknown") << "nine bytes carry no user text";
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(item(61), kGenerator));
  // The oscilloscope is already unavailable, so this event raises no signal although it brings a
  // user text. The one after it makes the type available and is the second change.
  peer("event 0x208 " + build("availability 61 1 0 Again"));
  peer("event 0x208 " + build("availability 61 1 1"));
  ASSERT_TRUE(eventually([&] { return changes.load() >= 2; }));
  // A signal that must not come cannot be waited for, so a late third one gets a short while to
  // arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(changes.load(), 2) << "a repeat changes nothing";
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(item(61), kOscilloscope));
}

TEST_F(ZvissServer, FlagBIsReadOnlyWhenSent) {
  makeServer();
  // No instruments, and the second argument has the peer send the flag that the other set-ups
  // leave out; there flagB reads false.
  connectWith({}, 1);
  EXPECT_TRUE(m_server->getInfo().flagB);
  EXPECT_EQ(list().getCount(), 0u) << "an empty list still connects";
  uint8_t byte = 0;
  uint32_t length = 1;
  EXPECT_EQ(m_server->io(0x9000C, nullptr, 0, &byte, &length), 0u);
  EXPECT_EQ(byte, 1);
}

// The ids stand in the order of the set-up's requests: 0x105, 0x109, 0x10E, 0x101 and 0x207. An
// error for 0x109 leaves its flag false and the connect goes on, while an error for 0x105 ends it.
TEST_F(ZvissServer, ErrorResponsesToOptionalFlagsAreIgnoredOthersDisconnect) {
  makeServer();
  std::vector<std::string> ids = acceptSetUp();
  peer("respond 0x105 " + ids[0] + " " + build("info 1.0.0.0 - 1.0.0.0 - N D 0"));
  peer("error 0x109 " + ids[1] + " 2");
  peer("respond 0x10E " + ids[2] + " 01");
  peer("respond 0x101 " + ids[3] + " -");
  peer("respond 0x207 " + ids[4] + " -");
  ASSERT_TRUE(eventually([&] { return m_server->getStatus() == AbstractZVIPServer::Connected; }));
  EXPECT_FALSE(m_server->getInfo().flagC);
  EXPECT_TRUE(m_server->getInfo().flagD);
  ASSERT_TRUE(m_server->disconnect(true));
  EXPECT_NE(peer("closed 10"), "open");

  // The same object connects again after a disconnect.
  ASSERT_TRUE(m_server->connect(true));
  peer("accept");
  ids = words(peer("setup"));
  // Here ids holds the raw words of the peer's reply, whose first word is no id. The id of 0x105
  // is therefore at 1, not at 0 as in the list from acceptSetUp above.
  peer("error 0x105 " + ids.at(1) + " 2");
  ASSERT_TRUE(
      eventually([&] { return m_server->getStatus() == AbstractZVIPServer::Disconnected; }));
  EXPECT_EQ(m_server->getLastError(), 1u);
  EXPECT_NE(peer("closed 10"), "open");
}

// --- State machine ----------------------------------------------------------

TEST_F(ZvissServer, RefusedConnectFailsWithTwoEvents) {
  makeServer("127.0.0.1:1");
  // With false the call waits for the outcome and returns it. With true, further down, it returns
  // true for a connect merely started, and the failure is told by the events and the last error.
  EXPECT_FALSE(m_server->connect(false));
  EXPECT_EQ(m_server->getLastError(), 1u);
  EXPECT_EQ(m_server->getStatus(), 0u);
  EXPECT_EQ(m_statusEvents.load(), 2);

  m_statusEvents = 0;
  EXPECT_TRUE(m_server->connect(true));
  ASSERT_TRUE(eventually([&] { return m_statusEvents.load() == 2; }));
  EXPECT_EQ(m_server->getLastError(), 1u);
  EXPECT_EQ(m_server->getStatus(), 0u);
}

TEST_F(ZvissServer, ConnectedServerRefusesConnectAndDisconnectsWithTwoEvents) {
  makeServer();
  connectWith({"serial=71"});
  m_statusEvents = 0;
  // A refused connect must leave the running connection alone, hence the check that no status
  // event was raised.
  EXPECT_FALSE(m_server->connect(false));
  EXPECT_FALSE(m_server->connect(true));
  EXPECT_EQ(m_statusEvents.load(), 0);
  EXPECT_TRUE(m_server->disconnect(false));
  // Checked without a wait: disconnect(false) has raised both events by the time it returns. A
  // second disconnect then returns false because nothing is left to end.
  EXPECT_EQ(m_statusEvents.load(), 2);
  EXPECT_EQ(m_server->getStatus(), 0u);
  EXPECT_FALSE(m_server->disconnect(true));
  drain();
  EXPECT_EQ(list().getCount(), 0u);
  EXPECT_NE(peer("closed 10"), "open");
}

TEST_F(ZvissServer, RemoveOnDisconnectMarksTheServerRemoved) {
  makeServer();
  const uint8_t one = 1;
  // Turns on the setting that makes a disconnect remove the server as well. It is set before the
  // connect and still holds afterwards.
  ASSERT_EQ(m_server->io(0x9000B, &one, 1, nullptr, nullptr), 0u);
  connectWith({});
  EXPECT_TRUE(m_server->disconnect(true));
  EXPECT_TRUE(m_server->isRemoved());
  EXPECT_EQ(m_removedEvents.load(), 1);
  // Removing a server that is already removed counts as a success.
  EXPECT_TRUE(m_server->remove(false));
}

TEST_F(ZvissServer, ServerHandleResolvesThroughItsItems) {
  makeServer();
  connectWith({"serial=81"});
  const uint32_t handle = item(81);
  ASSERT_NE(handle, 0u);
  uint8_t byte = 7;
  uint32_t length = 1;
  // The handle is that of a list item, yet the code is one the server answers: the request is
  // passed on from the item to the server it came from. The 7 in byte shows that the answer was
  // written.
  EXPECT_TRUE(zorvan_hw_object_io(handle, 0x9000A, nullptr, 0, &byte, &length));
  EXPECT_EQ(byte, 0);
}

// --- Peer behaviour ---------------------------------------------------------

TEST_F(ZvissServer, PeerCloseOrResetDisconnects) {
  // Both an orderly close and a reset must end the same way: two status events, an empty list and
  // a last error of 0, since the peer's leaving is not counted as a failed connect.
  for (const char* how : {"close", "rst"}) {
    SCOPED_TRACE(how);
    makeServer();
    connectWith({"serial=91", "serial=92"});
    m_statusEvents = 0;
    peer(how);
    ASSERT_TRUE(eventually([&] { return m_server->getStatus() == 0u; }));
    EXPECT_EQ(m_statusEvents.load(), 2);
    EXPECT_EQ(m_server->getLastError(), 0u);
    ASSERT_TRUE(eventually([&] {
      drain();
      return list().getCount() == 0;
    }));
  }
}

// Only the set-up's bound is brought near, once the connection is made: the
// connect itself reaches the peer however loaded the machine (a bound of a
// fraction of a second may pass before the network library's thread makes
// the connection, and the peer would wait for it for good).
TEST_F(ZvissServer, SilentPeerEndsASynchronousConnectAtTheBound) {
  // Installed before the connect starts, so that the shorter bound applies from the moment the
  // connection exists.
  Network::setConnectStageHookForTests([](Network::ConnectStage stage) {
    if (stage == Network::ConnectStage::Made)
      Network::setTimeoutScaleForTests(0.01);
  });
  makeServer();
  // This connect waits for the set-up to end, so the accept has to be sent from another thread.
  // After it the peer stays silent, and only the bound can end the call.
  auto connected = std::async(std::launch::async, [&] { return m_server->connect(false); });
  peer("accept");
  EXPECT_FALSE(connected.get());
  EXPECT_EQ(m_server->getLastError(), 1u);
  EXPECT_EQ(m_server->getStatus(), 0u);
  EXPECT_NE(peer("closed 10"), "open");
}

TEST_F(ZvissServer, MalformedDeviceListDisconnectsAndRemovesWhatItAdded) {
  makeServer();
  const std::vector<std::string> ids = acceptSetUp();
  peer("respond 0x105 " + ids[0] + " " + build("info 1.0.0.0 - 1.0.0.0 - N D 0"));
  peer("respond 0x109 " + ids[1] + " 00");
  peer("respond 0x10E " + ids[2] + " 00");
  peer("respond 0x101 " + ids[3] + " -");
  const std::string good = build("record serial=101");
  // The good record comes first in the same answer, so its item can already exist when the cut one
  // is reached. A failed set-up must take it out again.
  const std::string bad = build("record serial=102 truncate=10");
  peer("respond 0x207 " + ids[4] + " " + build("blocks " + good + " " + bad));
  ASSERT_TRUE(
      eventually([&] { return m_server->getStatus() == 0u && m_statusEvents.load() >= 3; }));
  EXPECT_EQ(m_server->getLastError(), 1u);
  ASSERT_TRUE(eventually([&] {
    drain();
    return list().getCount() == 0;
  }));
  EXPECT_NE(peer("closed 10"), "open");
}

TEST_F(ZvissServer, ShortEventsAreDroppedAndTheNextOneHandled) {
  makeServer();
  connectWith({"serial=111 pid=2 members=1"});
  // A combined record cut in the middle, four bytes that are no record, two bytes where nine are
  // needed, and one byte of a serial. Each must be dropped whole without upsetting the next event.
  peer("event 0x205 " + build("record serial=112 pid=2 members=1 truncate=40"));
  peer("event 0x205 ffffffff");
  peer("event 0x208 0100");
  peer("event 0x206 01");
  peer("event 0x205 " + build("record serial=113"));
  ASSERT_TRUE(eventually([&] { return item(113) != 0; }));
  EXPECT_EQ(item(112), 0u);
  EXPECT_EQ(list().getCount(), 2u);
  // Unlike a malformed list during the set-up, a malformed event does not cost the connection.
  EXPECT_EQ(m_server->getStatus(), 2u);
}

// --- Lifetime ---------------------------------------------------------------

// A server may outlive the device list it lists its items in: the library's
// fini destroys the list before the network library stops, and a message
// may still arrive in between. An item announced then is dropped.
TEST_F(ZvissServer, AnItemAnnouncedAfterItsDeviceListIsGoneIsDropped) {
  EventLoop loop;
  loop.start();
  // A list and loop of the test's own, so that the list can be destroyed while the server is still
  // connected; the fixture's list would live on.
  auto ownList = std::make_unique<DeviceList>(loop);
  m_server = std::make_shared<ZVISSServer>(url(), *ownList);
  answerSetUp(acceptSetUp(), {});
  ASSERT_TRUE(eventually([&] { return m_server->getStatus() == AbstractZVIPServer::Connected; }));
  // The flag must be true to begin with, or its change to false could not serve as the marker
  // below.
  ASSERT_TRUE(m_server->getInfo().flagC);
  ownList.reset();
  peer("event 0x205 " + build("record serial=113"));
  // Messages of one connection are handled in order: once flag C has
  // changed, the announcement before it has been handled.
  peer("event 0x109 00");
  EXPECT_TRUE(eventually([&] { return !m_server->getInfo().flagC; }));
  ASSERT_TRUE(m_server->disconnect(true));
  // The server goes before the loop is stopped and leaves scope, so nothing it still does can
  // reach a loop that is gone.
  m_server.reset();
  loop.stop();
}


// Counts the entries under /proc/self/fd, so it needs Linux. The descriptor the iteration itself
// opens is counted too, but equally each time, so two results can be compared.
size_t openDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// A server of the initialised library connected to the peer, with one item;
// empty when it did not get there.
std::shared_ptr<ZVISSServer> connectedServer(PythonPeer& peer, uint16_t port) {
  auto server = std::make_shared<ZVISSServer>("127.0.0.1:" + std::to_string(port),
                                              get_library_context()->getDeviceList());
  // The connect is only started here, since the peer can accept it no sooner than the next
  // command, and this one thread drives both sides.
  if (!server->connect(true) || peer.command("accept") != "accepted")
    return {};
  const std::vector<std::string> ids = words(peer.command("setup"));
  if (ids.size() != 6u)
    return {};
  const std::string record = words(peer.command("record serial=5")).at(1);
  const std::string list = words(peer.command("blocks " + record)).at(1);
  // The reply to setup has six words, the first of which is no id, so the fifth request, the one
  // for the device list, has its id at 5.
  peer.command("respond 0x207 " + ids[5] + " " + list);
  if (!eventually([&] { return server->getStatus() == AbstractZVIPServer::Connected; }))
    return {};
  return server;
}

TEST(ZvissServerLifetime, TheLastFiniLeavesNoThreadNoDescriptorAndClosesThePeer) {
  IsolatedNetwork network;
  if (const std::string why = network.whyNotIsolated(); !why.empty())
    GTEST_SKIP() << why;
  PythonPeer peer("nwpeer/zviss_peer.py");
  const uint16_t port = peer.listen();
  // Taken once the peer process is running, so that its pipes and threads are part of the
  // baseline.
  const size_t descriptors = openDescriptors();
  const size_t threads = liveThreads().size();

  zorvan_hw_init();
  // The returned pointer is a temporary and is gone after this statement. The test never calls
  // disconnect: letting go of the server and the fini must close the connection between them.
  ASSERT_TRUE(connectedServer(peer, port)) << "the server did not reach state 2";
  zorvan_hw_fini();

  EXPECT_NE(peer.command("closed 10"), "open") << "the peer never saw its close";
  // Polled, since a thread may take a moment to disappear from the list after it has finished.
  EXPECT_TRUE(eventually([&] { return liveThreads().size() == threads; }))
      << liveThreads().size() << " threads, " << threads << " before";
  EXPECT_EQ(openDescriptors(), descriptors);
}

// The peer's close is handled on a network thread, and there the server lets
// go of its connection while the delivery still holds it: the delivery is the
// last owner. A last fini on another thread meanwhile must wait for it, or
// the connection is deleted only once the network library has stopped, which
// refuses it and leaves the socket open.
TEST(ZvissServerLifetime, AConnectionThePeerEndsWhileTheLastFiniRunsIsStillClosed) {
  IsolatedNetwork network;
  if (const std::string why = network.whyNotIsolated(); !why.empty())
    GTEST_SKIP() << why;
  PythonPeer peer("nwpeer/zviss_peer.py");
  const uint16_t port = peer.listen();
  const size_t descriptors = openDescriptors();

  // Declared before the server, whose callback reads them.
  std::atomic<bool> delivering{false};
  std::atomic<bool> finalising{false};
  zorvan_hw_init();
  std::shared_ptr<ZVISSServer> server = connectedServer(peer, port);
  ASSERT_TRUE(server) << "the server did not reach state 2";
  // A plain pointer, because a shared one kept in the server's own callback would make the server
  // own itself and never be destroyed.
  ZVISSServer* const raw = server.get();
  server->setEventCallback([&, raw](Event event, uint32_t) {
    // Lets through the first event that finds the server disconnected. exchange comes last in the
    // condition, so the flag is set for that event and not for earlier ones, and later ones see it
    // set and return.
    if (event != Event::ServerStatusChanged ||
        raw->getStatus() != AbstractZVIPServer::Disconnected || delivering.exchange(true))
      return;
    // Holds the delivery until the main thread has let go of the server and is about to run the
    // fini, so that the two overlap.
    eventually([&] { return finalising.load(); });
    // Held until the network library has stopped; a fini that waits for
    // this delivery never gets there, and the bound lets it go on.
    eventually(
        [] {
          uint16_t unused = 0;
          return zorvan_nw_connection_get_remote_port(nullptr, &unused) ==
                 ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
        },
        std::chrono::seconds(1));
  });
  peer.command("close");
  ASSERT_TRUE(eventually([&] { return delivering.load(); })) << "the close was never handled";
  // Allowed while the callback is still running: once delivering is set, the callback no longer
  // uses raw.
  server.reset();
  // Must be set before the fini. If the fini waits for the delivery, as it should, a line after it
  // would come too late to let the callback go on.
  finalising.store(true);
  zorvan_hw_fini();

  EXPECT_EQ(openDescriptors(), descriptors) << "a connection was left open";
}

}  // namespace

TEST_F(ZvissServer, AnnouncementsPastTheInstrumentLimitAreDroppedAndTheServerSaysSo) {
  // One server lists at most 1,024 instruments unless the setting says
  // otherwise; the last error 2 tells that it announced more.
  constexpr uint32_t kLimit = 1024;
  makeServer();
  connectWith({"serial=41", "serial=42"});
  EXPECT_EQ(m_server->getLastError(), 0u);
  // Two instruments are listed already, so 1022 of the 1200 find room: serials 1000 to 2021. The
  // connection stays open although the rest are dropped.
  EXPECT_EQ(peer("announce 1000 1200 60"), "events 1200 open");
  // A removal makes room for one more; it comes after every announcement
  // above, so once its follower is listed they have all been handled.
  peer("event 0x206 " + build("u32 41"));
  peer("event 0x205 " + build("record serial=99999"));
  ASSERT_TRUE(eventually([&] {
    drain();
    return item(99999) != 0;
  }, std::chrono::seconds(120)));
  EXPECT_TRUE(eventually([&] {
    drain();
    // Serial 42, the 1022 announced ones and 99999 make 1024 again, with 41 gone.
    return list().getCount() == kLimit && item(41) == 0;
  })) << list().getCount();
  // 1000 + 1024 - 2 = 2022 is the first serial without room and 2021, checked next, the last one
  // listed. The removal of 41 does not bring back what was dropped before it.
  EXPECT_EQ(item(1000 + kLimit - 2), 0u) << "past the limit";
  EXPECT_NE(item(1000 + kLimit - 3), 0u);
  EXPECT_EQ(m_server->getLastError(), 2u);
  // Going over the limit sets the last error but is no reason to disconnect.
  EXPECT_EQ(m_server->getStatus(), AbstractZVIPServer::Connected);
}
