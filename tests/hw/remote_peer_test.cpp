// The remote oscilloscope against the Python peer, which builds the
// descriptions from the protocol's tables and reads the requests by their
// layouts.

#include "data_unpacker.h"
#include "hw/zviss_fixture.h"
#include "models/abstract_hardware_oscilloscope_verify_combined.h"
#include "models/kxc/verify_kxc.h"
#include "network/hardware_oscilloscope_verify_zviss.h"
#include "network/hardware_oscilloscope_zviss.h"
#include "network/zviss_wire.h"
#include "support/bytes.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// The serial in the list entry that SetUp and restart announce, so opens without an explicit
// serial find it. In the open request it travels as four little-endian bytes, 07000000.
constexpr uint32_t kSerial = 7;

// Plays both ends of an open. The library call blocks until its requests are answered, so it runs
// on a std::async thread while the test thread serves the peer. Whatever was opened is kept in
// m_hardware or m_handles, so that TearDown can release it when a test ends early.
class RemotePeer : public ZvissFixture {
protected:
  void SetUp() override {
    ZvissFixture::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before a server is set up.
    if (IsSkipped())
      return;
    makeServer();
    connectWith({"serial=7 pid=24 types=1 canopen=1"});
  }

  void TearDown() override {
    // References and handles go first, then the deferred destructions are waited for, and only
    // then does the base fixture come down. In another order a driver object could still be alive
    // while what it talks to is being dismantled.
    m_hardware.reset();
    for (const uint32_t handle : m_handles)
      zorvan_hw_object_close(handle);
    // TearDown also runs after a skipped SetUp, hence the check.
    if (m_initialised)
      drain();
    AbstractHardwareZVISS::waitForDeferredDestructions();
    ZvissFixture::TearDown();
  }

  // Serves the open request and then the description to an open running
  // on another thread; checks both requests' payloads.
  template <typename Result>
  Result serveOpen(std::future<Result>& opening, const std::string& descriptionHex,
                   uint32_t serial = kSerial) {
    EXPECT_EQ(peer("instrument"), "accepted");
    // Word 1 of the peer's line is the request code in decimal (258 is 0x102, 1024 is 0x400), word
    // 4 is handed back in the response, and word 5 is the payload in hex.
    const std::vector<std::string> open = words(peer("next 20"));
    EXPECT_EQ(open.at(1), "258");
    EXPECT_EQ(open.at(5), hexOf(serial) + "0100000000") << "serial, 1, 0";
    peer("respond 0x102 " + open.at(4) + " -");
    const std::vector<std::string> describe = words(peer("next 20"));
    EXPECT_EQ(describe.at(1), "1024");
    EXPECT_EQ(describe.at(5), "-") << "no payload";
    // With an empty description the second request stays unanswered, which is how the silent
    // server is played; get() below then returns only once the open gives up by itself.
    if (!descriptionHex.empty())
      peer("respond 0x400 " + describe.at(4) + " " + descriptionHex);
    // Collected only after both answers are out: waiting for the result earlier would block this
    // thread while the opening thread waits for it.
    return opening.get();
  }

  // Opens through the C interface against a description.
  uint32_t openScope(const std::string& options, uint32_t serial = kSerial) {
    const uint32_t itemHandle = item(serial);
    // Stored before the open, so the item handle is closed even when the open fails.
    m_handles.push_back(itemHandle);
    // The status is read on the thread that made the call, before another library call can replace
    // it. The future's get() makes the write to m_openStatus visible to the test thread.
    auto opening = std::async(std::launch::async, [this, itemHandle] {
      const uint32_t handle = zorvan_hw_devicelistitem_open_oscilloscope(itemHandle);
      m_openStatus = zorvan_hw_get_last_status();
      return handle;
    });
    const uint32_t handle = serveOpen(opening, build("description " + options), serial);
    if (handle != 0)
      m_handles.push_back(handle);
    return handle;
  }

  // Opens the driver itself against a description.
  std::shared_ptr<HardwareOscilloscopeZVISS> openHardware(const std::string& options) {
    // The pointer is null when the open yields nothing and also when it yields another driver
    // type. An exception from the open would reappear in serveOpen's get().
    auto opening = std::async(std::launch::async, [this] {
      return std::dynamic_pointer_cast<HardwareOscilloscopeZVISS>(
          m_server->openOscilloscope(kSerial));
    });
    m_hardware = serveOpen(opening, options.empty() ? "" : build("description " + options));
    return m_hardware;
  }

  // A fresh server connection for the next case: the peer's reset ended
  // every connection.
  void restart() {
    // The driver is released before the peer drops the connections. The server notices that loss
    // in its own time, so its status is polled until it is 0; connecting sooner could meet the old
    // connection's state.
    m_hardware.reset();
    peer("reset");
    ASSERT_TRUE(eventually([&] { return m_server->getStatus() == 0u; }));
    drain();
    connectWith({"serial=7 pid=24 types=1 canopen=1"});
  }

  // Dereferences m_hardware unchecked, so a test must first assert that openHardware succeeded.
  HardwareOscilloscopeVerifyZVISS& twin() { return *m_hardware->getTwin(); }

  // Writes bytes in memory order, which on a little-endian host is also the order on the wire: a
  // 32-bit 7 becomes 07000000. No bytes give "-", the peer's notation for an empty payload.
  static std::string hexOf(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
      const uint8_t byte = static_cast<const uint8_t*>(data)[i];
      text += digits[byte >> 4];
      text += digits[byte & 15];
    }
    return text.empty() ? "-" : text;
  }
  // The type of the argument sets the width: uint32_t{3} gives 4 bytes and uint64_t{4096} gives 8.
  // Answers must therefore be built with the exact type that the reader expects.
  template <typename T>
  static std::string hexOf(T value) {
    return hexOf(&value, sizeof value);
  }

  std::shared_ptr<HardwareOscilloscopeZVISS> m_hardware;
  // Holds list items as well as opened scopes, closed in the order they were added.
  std::vector<uint32_t> m_handles;
  // The status the opening thread was left with.
  int32_t m_openStatus = 0;
};

TEST(ZvissWireValues, ConversionsAndTriggerSettingsFollowTheWire) {
  struct Case {
    uint32_t wire;
    uint32_t connector;
    uint32_t rawType;
    uint8_t linkTest;
  };
  // Connector and raw type match the whole wire value, so the unknown 3 and 0x101 fall back to 1
  // and 0. The link test result looks at the low byte only: 0x101 still gives 1 and 0x202 gives 2,
  // while 3 gives 0.
  const Case cases[] = {{0, 1, 0, 0},   {1, 1, 1, 1},  {2, 2, 2, 2},     {3, 1, 0, 0},
                        {4, 3, 3, 0},   {8, 1, 4, 0},  {512, 1, 10, 0},  {1024, 1, 0, 0},
                        {0x101, 1, 0, 1}, {0x202, 1, 0, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZVISS::connectorTypeFromWire(c.wire), c.connector) << c.wire;
    EXPECT_EQ(static_cast<uint32_t>(ZVISS::dataRawTypeFromWire(c.wire)), c.rawType) << c.wire;
    EXPECT_EQ(ZVISS::linkTestResultFromWire(c.wire), c.linkTest) << c.wire;
  }
  // Each call appends to the same vector, so the expected bytes are the four records in call
  // order.
  std::vector<uint8_t> packed;
  ZVISS::packTriggerInputSettings({true, 15}, packed);
  ZVISS::packTriggerInputSettings({false, 3}, packed);
  ZVISS::packTriggerOutputSettings({true, 6}, packed);
  ZVISS::packTriggerOutputSettings({true, 2}, packed);
  // A record is six bytes: a 32-bit 2, matching the two bytes that follow, then the enabled flag
  // and the setting. Input setting 15 and output setting 6 both become 255, while 3 and 2 pass
  // through unchanged.
  const std::vector<uint8_t> expected = {2, 0, 0, 0, 1, 255, 2, 0, 0, 0, 0, 3,
                                         2, 0, 0, 0, 1, 255, 2, 0, 0, 0, 1, 2};
  EXPECT_EQ(packed, expected);
}

TEST_F(RemotePeer, DescriptionsAreReadBackThroughTheCInterface) {
  const uint32_t scope = openScope("channels=4 connectors=1,2,4,8 inputs=2 conditions=3");
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  EXPECT_EQ(zorvan_hw_oscilloscope_get_channel_count(scope), 4u);
  const uint32_t connectors[] = {1, 2, 4, 1};  // the interface's bit of types 1, 2, 3, 1
  // Two mappings are chained here. Wire value 4 becomes type 3 and then bit 4; wire value 8 is not
  // a known connector, becomes type 1 and so bit 1.
  for (uint16_t ch = 0; ch < 4; ++ch)
    EXPECT_EQ(zorvan_hw_oscilloscope_channel_get_connector_type(scope, ch), connectors[ch]) << ch;
  EXPECT_EQ(zorvan_hw_device_trigger_get_input_count(scope), 2u);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_measure_modes(scope), 3u);
}

TEST_F(RemotePeer, DescriptionFieldsReachTheCapabilityRecord) {
  struct Case {
    const char* options;
    void (*check)(const OscilloscopeCapabilities&);
  };
  // The lambdas capture nothing, so they convert to the plain function pointer in Case. An ASSERT
  // inside one leaves only that lambda, and the loop still reaches restart().
  const Case cases[] = {
      {"channels=0",
       [](const OscilloscopeCapabilities& c) { EXPECT_TRUE(c.channels.empty()); }},
      {"presamples8=1",
       [](const OscilloscopeCapabilities& c) { EXPECT_TRUE(c.hasPresamplesValid); }},
      {"presamples8=1 presamples1=0",
       [](const OscilloscopeCapabilities& c) { EXPECT_FALSE(c.hasPresamplesValid); }},
      {"conditions=20",
       [](const OscilloscopeCapabilities& c) {
         // The peer numbers conditions from 0x10, so index 14 holds 0x1E. The bandwidths follow
         // the conditions in the description: leaving the surplus ones unread would shift them and
         // spoil the count checked next.
         EXPECT_EQ(c.channels.at(0).triggerConditions[14], 0x10u + 14);
         EXPECT_EQ(c.channels.at(0).bandwidths.size(), 2u) << "all 20 were consumed";
       }},
      {"conditions=3",
       [](const OscilloscopeCapabilities& c) {
         // Three conditions were sent, so index 2 is the last one filled and the entries after it
         // stay 0.
         EXPECT_EQ(c.channels.at(0).triggerConditions[2], 0x12u);
         EXPECT_EQ(c.channels.at(0).triggerConditions[3], 0u);
       }},
      {"channels=4 connectors=1,2,4,8",
       [](const OscilloscopeCapabilities& c) {
         ASSERT_EQ(c.channels.size(), 4u);
         const uint32_t expected[] = {1, 2, 3, 1};
         for (size_t i = 0; i < 4; ++i)
           EXPECT_EQ(c.channels[i].connectorType, expected[i]) << i;
       }},
      {"inputs=2 outputs=3",
       [](const OscilloscopeCapabilities& c) {
         ASSERT_EQ(c.triggerInputs.size(), 2u);
         ASSERT_EQ(c.triggerOutputs.size(), 3u);
         EXPECT_EQ(c.triggerInputs[1].name, "EXT 2");
         EXPECT_EQ(c.triggerInputs[1].kinds, 4u);
         EXPECT_EQ(c.triggerOutputs[2].id, 0x400102u);
         EXPECT_EQ(c.streamMemoryMax, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto hardware = openHardware(c.options);
    ASSERT_TRUE(hardware);
    c.check(hardware->getCapabilities());
    EXPECT_EQ(hardware->getInfo().serialNumber, kSerial);
    restart();
  }
}

TEST_F(RemotePeer, TheFactoryRebuildsOnlyWhatItCanAndLoadsTheRecordsData) {
  struct Case {
    const char* verify;
    bool opens;
    uint32_t localTypeId;  // 0: the twin asks the server
  };
  // The fields after verify= are type, version and data size. For 4098, version 5 with size 0 is
  // rebuilt locally; version 6 still opens but leaves the questions to the server; version 5 with
  // size 3 fails the open. A type that is not rebuilt, such as 4097, opens and asks the server as
  // well.
  const Case cases[] = {
      {"kxc:3e8", true, 4102},       {"4102:8:28", true, 0}, {"4102:9:27", false, 0},
      {"4100:7:0", true, 4100},      {"4100:7:4", false, 0}, {"4097:5:0", true, 0},
      {"4106:5:0", true, 0},         {"4096:6:0", true, 0},  {"8195:5:0", true, 0},
      {"4100:7:1", false, 0},        {"4098:5:0", true, 4098}, {"4098:6:0", true, 0},
      {"4098:5:3", false, 0},        {"4104:5:0", true, 4104}, {"4104:4:0", true, 0},
      {"4104:5:8", false, 0},        {"8192:5:0", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verify);
    const auto hardware = openHardware(std::string("channels=2 verify=") + c.verify);
    ASSERT_EQ(static_cast<bool>(hardware), c.opens);
    if (hardware) {
      const auto& local = hardware->getTwin()->getLocalVerify();
      EXPECT_EQ(local ? local->getTypeId() : 0u, c.localTypeId);
      // The driver's own verifier is the twin in both situations, so its type stays 4106 whether
      // or not local rules stand behind it.
      EXPECT_EQ(hardware->getVerify()->getTypeId(), 4106u);
    }
    restart();
  }
}

// A combined instrument's description carries one scope block per member:
// the combined rules get the members' rebuilt rules. A block that cannot be
// used leaves the twin asking the server; it never fails the open.
TEST_F(RemotePeer, ACombinationBlockGivesTheCombinedRulesTheirMembersOrNoRulesAtAll) {
  struct Case {
    const char* what;
    const char* options;
    uint32_t localTypeId;  // 0: the twin asks the server
    std::vector<uint32_t> memberTypeIds;
  };
  // Each combi entry is a channel count, a slash and that member's verify record; the counts add
  // up to the four channels of the instrument, as in 1 + 1 + 2. A wrong data size, 4100:7:4, fails
  // the open for a single instrument but here only costs the local rules. The last case shows the
  // block being ignored when the instrument's own rules are not the combined ones.
  const Case cases[] = {
      {"two members", "verify=4096:6:0 combi=2/4100:7:0,2/kxc:3e8", 4096, {4100, 4102}},
      {"three bases", "verify=4096:6:0 combi=1/4098:5:0,1/4104:5:0,2/4105:8:52", 4096,
       {4098, 4104, 4105}},
      {"no block", "verify=4096:6:0", 0, {}},
      {"short block", "verify=4096:6:0 combi=2/4100:7:0,2/4100:7:0 combitruncate=3", 0, {}},
      {"member of another version", "verify=4096:6:0 combi=2/4100:7:0,2/4100:8:0", 0, {}},
      {"unknown member type", "verify=4096:6:0 combi=2/4100:7:0,2/9999:1:0", 0, {}},
      {"member type never rebuilt", "verify=4096:6:0 combi=2/4097:5:0,2/4100:7:0", 0, {}},
      {"member data of another size", "verify=4096:6:0 combi=2/4100:7:4,2/4100:7:0", 0, {}},
      {"leading block too short", "verify=4096:6:0 combi=2/4100:7:0,2/4100:7:0 lead=3", 0, {}},
      {"combined member", "verify=4096:6:0 combi=2/4096:6:0,2/4100:7:0", 0, {}},
      {"combined rules of another version", "verify=4096:7:0 combi=2/4100:7:0,2/4100:7:0", 0,
       {}},
      {"single instrument", "verify=4100:7:0 combi=2/4100:7:0,2/4100:7:0", 4100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hardware = openHardware(std::string("channels=4 ") + c.options);
    ASSERT_TRUE(hardware) << "a combination block never fails the open";
    const auto& local = hardware->getTwin()->getLocalVerify();
    EXPECT_EQ(local ? local->getTypeId() : 0u, c.localTypeId);
    // The cast gives null both without local rules and for the single instrument, so the member
    // checks run only for combined rules.
    if (const auto combined =
            std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerifyCombined>(local)) {
      std::vector<uint32_t> memberTypeIds;
      for (const auto& member : combined->getVerifies())
        memberTypeIds.push_back(member->getTypeId());
      EXPECT_EQ(memberTypeIds, c.memberTypeIds);
      // Stops the test before element 0 is read from a list that might be empty.
      ASSERT_EQ(hardware->getMemberCapabilities().size(), c.memberTypeIds.size());
      // Compares addresses, not contents: the member's rules refer to the capabilities held by the
      // driver, so that list has to live as long as the rules do.
      EXPECT_EQ(&combined->getVerifies()[0]->getCapabilities(),
                hardware->getMemberCapabilities()[0].get());
      // Channel questions reach the member that owns the channel: the last
      // combined channel is the last member's; past it there is none.
      const std::vector<bool> all(4, true);
      auto& last = *combined->getVerifies().back();
      // The member counts its own channels from 0 and wants a flag list of its own length. With
      // two members of two channels, combined channel 3 is channel 1 of the last member, asked
      // with two flags instead of four.
      const auto lastChannels = static_cast<uint16_t>(last.getCapabilities().channels.size());
      for (const double rate : {1e3, 1e6, 1e9})
        EXPECT_EQ(twin().isChannelAvailable(3, 1, 8, all, rate),
                  last.isChannelAvailable(static_cast<uint16_t>(lastChannels - 1), 1, 8,
                                          std::vector<bool>(lastChannels, true), rate))
            << rate;
      EXPECT_FALSE(twin().isChannelAvailable(4, 1, 8, all, 1e3));
    }
    restart();
  }
}

// The reasons a combination block cannot be used, as they are thrown.
TEST_F(RemotePeer, CombinationBlockErrorsSayWhatIsWrong) {
  struct Case {
    const char* options;
    const char* error;
  };
  // An unknown member type is reported with the same text as a wrong version, so the message alone
  // doesn't tell the two apart.
  const Case cases[] = {
      {"", "No combi data available"},
      {"combi=2/4100:8:0", "Verify versions do not match"},
      {"combi=2/9999:1:0", "Verify versions do not match"},
      {"combi=2/4100:7:4", "Verify data size doesn't match!!!"},
      {"combi=2/4100:7:0 lead=3", "DataUnpacker: Out of range"},
      {"combi=2/4100:7:0 combitruncate=1", "DataUnpacker: Out of range"},
  };
  OscilloscopeCapabilities record;
  record.channels.resize(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::vector<uint8_t> bytes =
        fromHex(build(std::string("description channels=2 verify=4096:6:0 ") + c.options));
    // The reader works on the vector's memory, so bytes must outlive it and the combination reader
    // taken from it.
    DataUnpacker reader(bytes.data(), bytes.size());
    // The first two blocks are skipped to reach the combination block. That third read stands
    // outside the try: a description without the block must still yield a reader here, and the
    // error has to come from readCombination.
    reader.readBlock();
    reader.readBlock();
    const DataUnpacker combination = reader.readBlock();
    AbstractHardwareOscilloscopeVerifyCombined combined(record);
    HardwareOscilloscopeZVISS::MemberCapabilities members;
    try {
      HardwareOscilloscopeZVISS::readCombination(combination, members, combined);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    // A failed read hands no members over, so the caller never sees rules covering only some of
    // the channels.
    EXPECT_TRUE(combined.getVerifies().empty());
  }
}

TEST_F(RemotePeer, AKxcRecordsRatesMoveTheAnswersAsAKxcVerifierWithThoseRates) {
  const auto hardware = openHardware("channels=2 verify=kxc:3e8");
  ASSERT_TRUE(hardware);
  HardwareOscilloscopeVerifyKXC expected(hardware->getCapabilities());
  // The value given by kxc:3e8 in the description. All three verifiers share the same
  // capabilities, so this rate is the only difference between expected and defaults.
  expected.data.rateSingleChannel = 3e8;
  HardwareOscilloscopeVerifyKXC defaults(hardware->getCapabilities());
  bool moved = false;
  for (const double rate : {1e8, 3e8, 4e8, 6e8})
    for (const uint16_t channel : {0, 1}) {
      const std::vector<bool> both{true, true};
      const bool got = twin().isChannelAvailable(channel, 1, 8, both, rate);
      EXPECT_EQ(got, expected.isChannelAvailable(channel, 1, 8, both, rate)) << rate;
      // Guards against an empty comparison: if the defaults gave the same answers at every rate,
      // the equality checks would pass even with the record's rate ignored.
      moved |= got != defaults.isChannelAvailable(channel, 1, 8, both, rate);
      EXPECT_EQ(twin().verifySampleRate(1, 8, both, rate),
                expected.verifySampleRate(1, 8, both, rate));
    }
  EXPECT_TRUE(moved) << "the record's rate and the default answer alike everywhere";
}

TEST_F(RemotePeer, TheTwinAsksTheServerWithTheTablesPayloadsAndKeepsItsDefaults) {
  // Version 8 of type 4100 is not rebuilt locally, so each question has to go to the server. Ten
  // channels make the flags reach past a single byte, and flag 9 shows that the second byte is
  // filled.
  ASSERT_TRUE(openHardware("channels=10 verify=4100:8:0"));
  ASSERT_FALSE(twin().getLocalVerify());
  std::vector<bool> flags(10, false);
  flags[0] = flags[9] = true;
  const std::vector<bool> none(10, false);
  std::string parsed;
  auto& t = twin();

  // A one-byte answer is read as a yes when it isn't zero, as 07 is below; the two bytes 0701 have
  // the wrong size and give the default, false.
  EXPECT_FALSE(answered([&] { return t.isChannelAvailable(1, 1, 8, flags, 1e6); }, "0701",
                        &parsed));
  EXPECT_EQ(parsed, "available 1 1 1000000.0 8 10[0,9]");
  EXPECT_TRUE(answered([&] { return t.isChannelAvailable(1, 2, 8, flags, 1e6); }, "07", &parsed));
  // Mode 2 has no counterpart on the wire and is sent as none, while mode 1 is sent as 1. In
  // 10[0,9] the peer shows the number of flags and the indexes that are set.
  EXPECT_EQ(parsed, "available 1 none 1000000.0 8 10[0,9]");
  EXPECT_TRUE(answered([&] { return t.isChannelTriggerAvailable(2, 1, 12, flags, none, 5.0); },
                       "01", &parsed));
  EXPECT_EQ(parsed, "trigger 2 1 5.0 12 10[0,9] 10[]");
  EXPECT_EQ(answered([&] { return t.verifyRecordLength(5000, 1, 12, flags); },
                     hexOf(uint64_t{4096}), &parsed),
            4096u);
  EXPECT_EQ(parsed, "record 5000 1 12 10[0,9]");
  EXPECT_EQ(answered([&] { return t.verifySampleRate(0, 8, flags, 2.5e6); }, hexOf(2e6), &parsed),
            2e6);
  EXPECT_EQ(parsed, "rate 2500000.0 0 8 10[0,9]");
  EXPECT_EQ(answered([&] { return t.verifySegmentCount(9, 100, flags); }, hexOf(uint32_t{3}),
                     &parsed),
            3u);
  // The closing 1 isn't among the arguments of the call; the twin adds it.
  EXPECT_EQ(parsed, "segments 9 100 10[0,9] 1");
  EXPECT_EQ(answered([&] { return t.verifyTriggerDelay(1, 0.25, 1e6); }, hexOf(0.125), &parsed),
            0.125);
  EXPECT_EQ(parsed, "time 0.25 1 1000000.0");
  EXPECT_EQ(answered([&] { return t.verifyTriggerTimeout(2, -1.0, 1e3); }, hexOf(-1.0), &parsed),
            -1.0);
  EXPECT_EQ(parsed, "time -1.0 none 1000.0");
  EXPECT_EQ(answered([&] { return t.verifyTriggerTime(3, 1, 1, 15, 5, 1e-3, 1e6); }, hexOf(2e-3),
                     &parsed),
            2e-3);
  // Kind 15 and condition 5 cannot be expressed on the wire and both arrive as none, yet the
  // request is still sent.
  EXPECT_EQ(parsed, "triggertime 3 1 0.001 1 1000000.0 none none");
  // A refusal and a response of the wrong size give the defaults.
  EXPECT_EQ(answered([&] { return t.verifySampleRate(1, 8, flags, 1.0); }, "error 4"), 0.0);
  EXPECT_EQ(answered([&] { return t.verifyTriggerDelay(1, 1.0, 1.0); }, "0000"), 0.0);

  // Several rates: 2, 6 and then 3 bytes of answers.
  const auto rates = [&](const std::string& answer) {
    // Four distinct start values show which entries an answer overwrote and which it left alone.
    std::vector<double> values{1.0, 2.0, 3.0, 4.0};
    answered([&] { t.verifySampleRates(values.data(), 4, 1, 3, 8, flags); }, answer, &parsed);
    return values;
  };
  // Builds the rates answer: a 32-bit count followed by that many 8-byte doubles.
  const auto list = [](std::vector<double> values) {
    std::string hex = hexOf(static_cast<uint32_t>(values.size()));
    for (const double value : values)
      hex += hexOf(value);
    return hex;
  };
  // Two rates replace the first two entries and leave 3 and 4 standing; six rates fill the four
  // entries and the rest is dropped. Three bytes are too few even for the count, so every entry
  // becomes 0.
  EXPECT_EQ(rates(list({10, 20})), (std::vector<double>{10, 20, 3, 4}));
  EXPECT_EQ(parsed, "rates 1.0,2.0,3.0,4.0 1 none 8 10[0,9]");
  EXPECT_EQ(rates(list({5, 6, 7, 8, 9, 10})), (std::vector<double>{5, 6, 7, 8}));
  EXPECT_EQ(rates("010203"), (std::vector<double>{0, 0, 0, 0}));

  // Answered here without a request: mode 2, and stream mode.
  EXPECT_EQ(t.verifyRecordLength(1000, 2, 8, flags), 0u);
  EXPECT_EQ(t.verifyRecordLength(1000, 0, 8, flags), 1000u);
  // Proves that neither of the two calls above sent a request.
  EXPECT_EQ(peer("next 0.2"), "none");
  // For 8 bits the bound is half the given size; 12-bit samples take two bytes each, which halves
  // it again to a quarter.
  EXPECT_EQ(HardwareOscilloscopeVerifyZVISS::streamRecordLengthBound(8, 268'435'456),
            134'217'728u);
  EXPECT_EQ(HardwareOscilloscopeVerifyZVISS::streamRecordLengthBound(12, 268'435'456),
            67'108'864u);
}

TEST_F(RemotePeer, TheGenericCallCarriesItsBytesAndMapsTheServersAnswers) {
  ASSERT_TRUE(openHardware("channels=1"));
  auto& hw = *m_hardware;
  std::string parsed;
  std::vector<uint8_t> input(100);
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<uint8_t>(i);
  uint8_t out[16] = {};
  uint32_t length = 0;
  const auto call = [&](uint32_t inSize, bool withOutput, const std::string& answer) {
    // The call overwrites length with the number of bytes received, so it is set back to the
    // capacity of 16 each time. The peer prints that capacity last, or 0 without an output buffer.
    length = sizeof out;
    return answered(
        [&] {
          return hw.io(0x7000001, inSize == 0 ? nullptr : input.data(), inSize,
                       withOutput ? out : nullptr, withOutput ? &length : nullptr);
        },
        answer, &parsed);
  };
  // Payloads for inputs of 0, 1 and 100 bytes, with and without output.
  EXPECT_EQ(call(0, false, "-"), 0u);
  EXPECT_EQ(parsed, "call 0x7000001 - 0");
  // The answer starts with the 32-bit count 2, then the bytes 41 and 42. The two bytes after them
  // are not counted, so length becomes 2.
  EXPECT_EQ(call(1, true, "0200000041420000"), 0u);
  EXPECT_EQ(parsed, "call 0x7000001 00 16");
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(out[1], 0x42);
  EXPECT_EQ(call(100, false, "-"), 0u);
  EXPECT_EQ(parsed, "call 0x7000001 " + hexOf(input.data(), 100) + " 0");
  // The server's codes, and answers that do not fit.
  struct Case {
    std::string answer;
    uint32_t result;
  };
  // Errors 6 and 7 have results of their own and the others give 1. So do answers that don't fit:
  // a count of 0 without data, no count at all, and 0x11, which announces 17 bytes (34 hex digits)
  // for a buffer of 16.
  const Case cases[] = {{"error 6", 2}, {"error 7", 3}, {"error 9", 1}, {"error 5", 1},
                        {"00000000", 1}, {"11000000" + std::string(34, '0'), 1}, {"-", 1}};
  for (const Case& c : cases) {
    // The pattern makes a stray copy visible: a failed call must leave it in place.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(call(1, true, c.answer), c.result) << c.answer;
    if (c.result == 1) {
      EXPECT_EQ(out[0], 0xEE) << "nothing copied for " << c.answer;
    }
  }
}

// The largest resident set so far, in KiB.
long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux this mark never falls, so the difference of two readings shows only growth beyond the
  // earlier peak.
  return usage.ru_maxrss;
}

TEST_F(RemotePeer, BadDescriptionsFailTheOpenAndLeaveNothing) {
  const std::string fields = "channels=2 inputs=1 outputs=1";
  const size_t bytes = build("description " + fields).size() / 2;
  // Cut after every field the layout has, as the peer reads it back.
  std::vector<std::string> cuts = words(peer("boundaries " + fields));
  ASSERT_EQ(cuts.at(0), "cuts");
  cuts.erase(cuts.begin());
  ASSERT_GT(cuts.size(), 60u);
  std::vector<std::string> options;
  // The peer cuts from the end, so a boundary is turned into the number of bytes to drop: with 300
  // bytes in all, a cut after 120 becomes truncate=180.
  for (const std::string& boundary : cuts)
    options.push_back(fields + " truncate=" + std::to_string(bytes - std::stoul(boundary)));
  options.push_back("channels=2 count=1");
  options.push_back("channels=2 verify=4100:7:1");
  const long peakBefore = peakResidentKiB();
  for (const std::string& option : options) {
    SCOPED_TRACE(option);
    EXPECT_EQ(openScope(option), 0u);
    EXPECT_EQ(m_openStatus, ZORVAN_HW_STATUS_UNSUCCESSFUL);
    EXPECT_EQ(peer("closed 5"), "eof") << "the connection was let go";
    // The item handle is left over even though the open failed. Clearing the list afterwards keeps
    // TearDown from closing the same handles again.
    for (const uint32_t handle : m_handles)
      zorvan_hw_object_close(handle);
    m_handles.clear();
    restart();
  }
  // A count of 0xFFFFFFFF allocates nothing before the bytes are there.
  EXPECT_LT(peakResidentKiB() - peakBefore, 64 * 1024) << "KiB more at the peak";

  // Another instrument of the same server opens after a bad description.
  peer("reset");
  ASSERT_TRUE(eventually([&] { return m_server->getStatus() == 0u; }));
  drain();
  // Done by hand instead of through restart(), which would announce only serial 7.
  connectWith({"serial=7 pid=24 types=1 canopen=1", "serial=8 pid=24 types=1 canopen=1"});
  EXPECT_EQ(openScope("channels=2 truncate=9"), 0u);
  EXPECT_EQ(peer("closed 5"), "eof");
  EXPECT_NE(openScope("channels=2 serial=8", 8), 0u) << "the other instrument works";
  restart();

  // A silent server fails the open at the shortened bound.
  Network::setTimeoutScaleForTests(0.01);
  EXPECT_FALSE(openHardware(""));
}

}  // namespace
