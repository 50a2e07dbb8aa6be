// The remote oscilloscope's measurement against the Python peer: the
// requests as the peer reads them by the protocol's layouts, and the
// driver's answers to the events and data the peer sends, well-formed or
// hostile.

#include "hw/remote_measurement_fixture.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

std::string repeatedHex(const std::string& hexByte, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text += hexByte;
  return text;
}

class RemoteMeasurementWire : public RemoteMeasurementPeer {
protected:
  // Starts in the mode and answers the start.
  void started(const OscilloscopeSettings& settings) {
    auto& hw = *m_hardware;
    std::string parsed;
    EXPECT_TRUE(answered([&] { return hw.start(settings, false); }, "-", &parsed));
    EXPECT_EQ(parsed.rfind("start ", 0), 0u) << parsed;
  }

  // A stream start of two active 8-bit channels with records of length.
  void streamOfTwo(uint64_t length) {
    OscilloscopeSettings settings = wireSettingsFor(2, 0);
    settings.recordLength = length;
    started(settings);
    push(0x40E, formatOf(*this, "1:-128:0:127:1 1:-128:0:127:1"));
  }

  // One stream message of count samples per channel, each channel's bytes
  // the value given.
  void streamPiece(uint32_t count, uint8_t first, uint8_t second) {
    const auto byte = [](uint8_t v) { return HexByte(v); };
    push(0x416, build("samples " + std::to_string(count) + " " + repeatedHex(byte(first), count) +
                      " " + repeatedHex(byte(second), count)));
  }

  static std::string HexByte(uint8_t value) { return hexOf(&value, 1); }

  // A format event of one item per channel.
  std::string formatOf(RemoteMeasurementWire&, const std::string& items) {
    return build("format 0 " + items);
  }

  uint32_t read(uint32_t count, std::vector<uint8_t>& a, std::vector<uint8_t>& b,
                uint32_t start = 0) {
    a.assign(count, 0xEE);
    b.assign(count, 0xEE);
    void* buffers[] = {a.data(), b.data()};
    return m_hardware->getData(buffers, 2, start, count);
  }
};

TEST_F(RemoteMeasurementWire, StartPayloadsCarryTheSettingsAsTheirValues) {
  auto& hw = openHardware("channels=2 inputs=1 outputs=1");
  struct Case {
    const char* what;
    void (*change)(OscilloscopeSettings&);
    const char* expected;
  };
  const Case cases[] = {
      {"block mode, lookups, triggers",
       [](OscilloscopeSettings& s) {
         s.clockOutput = 2;
         s.clockSourceFrequencyIndex = 0;
         s.clockOutputFrequencyIndex = 1;
         s.preSampleRatio = 0.25;
         s.triggerTimeout = 0.5;
         s.triggerDelay = 1e-3;
         s.recordLength = 5000;
         s.resolution = 12;
         ChannelSettings& c = s.channels[0];
         c.rangeIndex = 2;
         c.triggerEnabled = true;
         c.triggerKind = 3;
         c.triggerLevels[0] = 0.5;
         c.triggerLevels[1] = 0.25;
         c.triggerHysteresis = {0.05, 0.01};
         c.triggerCondition = 1;
         c.triggerTimes = {1e-3, 2e-3};
         c.bandwidthIndex = 1;
         s.channels[1].coupling = 1;
         s.triggerInputs = {{true, 2}};
         s.triggerOutputs = {{true, 4}};
       },
       "start 1 1 2 12 1000000.0 5000 1 0.25 0000000000000000 0.5 0.001 10000000.0 20000000.0 0"
       " | ch 1 0 20.0 1 3 0.5 0.25 0.05 0.01 1 0.001 20000000.0 0.002"
       " | ch 1 1 2.0 0 none 0.0 0.0 0.0 0.0 none 0.0 200000000.0 0.0 | pairs 1:2,1:4"},
      {"none values, presamples valid, missing lookups",
       [](OscilloscopeSettings& s) {
         s.measureMode = 2;
         s.clockSource = 2;
         s.clockOutput = 3;
         s.presamplesValid = true;
         s.clockSourceFrequencyIndex = 1;
         s.clockOutputFrequencyIndex = 7;
         s.channels[0].bandwidthIndex = 9;
         s.channels[1].coupling = 1;
       },
       "start none none none 8 1000000.0 1000 1 0.0 ffffffffffffffff 0.0 0.0 0.0 0.0 1"
       " | ch 1 0 2.0 0 none 0.0 0.0 0.0 0.0 none 0.0 0.0 0.0"
       " | ch 1 1 2.0 0 none 0.0 0.0 0.0 0.0 none 0.0 200000000.0 0.0 | pairs 0:none,0:none"},
      {"stream mode",
       [](OscilloscopeSettings& s) {
         s.measureMode = 0;
         s.channels[1].coupling = 1;
       },
       "start 0 1 0 8 1000000.0 1000 1 0.0 0000000000000000 0.0 0.0 10000000.0 10000000.0 0"
       " | ch 1 0 2.0 0 none 0.0 0.0 0.0 0.0 none 0.0 200000000.0 0.0"
       " | ch 1 1 2.0 0 none 0.0 0.0 0.0 0.0 none 0.0 200000000.0 0.0 | pairs 0:none,0:none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OscilloscopeSettings settings = wireSettingsFor(2);
    c.change(settings);
    std::string parsed;
    EXPECT_TRUE(answered([&] { return hw.start(settings, false); }, "-", &parsed));
    EXPECT_EQ(parsed, c.expected);
    // The initialise-only start carries the same bytes as 0x421.
    std::string again;
    EXPECT_TRUE(answered([&] { return hw.start(settings, true); }, "-", &again));
    EXPECT_EQ(again, parsed);
  }
  // An error response fails the start.
  EXPECT_FALSE(answered([&] { return hw.start(wireSettingsFor(2), false); }, "error 1"));
}

TEST_F(RemoteMeasurementWire, LinkTestAndUnbuildableSettings) {
  auto& hw = openHardware("channels=3");
  OscilloscopeSettings settings = wireSettingsFor(3);
  settings.linkTest = true;
  settings.channels[1].enabled = false;
  settings.segmentCount = 5;
  std::string parsed;
  EXPECT_TRUE(answered([&] { return hw.start(settings, false); }, "-", &parsed));
  EXPECT_EQ(parsed, "linktest 3[0,2]");
  EXPECT_TRUE(nothingSent()) << "only 0x417";
  EXPECT_EQ(hw.getMeasuredSegmentCount(), 0u) << "a LinkTest keeps the segment count";

  // Coupling none, a coupling without ranges, a range past the list.
  for (const auto& [coupling, range] : {std::pair<uint32_t, uint64_t>{5, 0}, {2, 0}, {0, 3}}) {
    OscilloscopeSettings bad = wireSettingsFor(3);
    bad.channels[2].coupling = coupling;
    bad.channels[2].rangeIndex = range;
    EXPECT_FALSE(hw.start(bad, false)) << coupling << " " << range;
    EXPECT_TRUE(nothingSent());
  }

  // LinkTest results: {1, 2, 7} give 1, 2, 0 and one data ready.
  push(0x418, build("bytelist 010207"));
  EXPECT_EQ(countOf(Event::DataReady), 1u);
  const std::vector<uint8_t> expected{1, 2, 0};
  EXPECT_EQ(*hw.getLinkTestData(), expected);
}

TEST_F(RemoteMeasurementWire, BlockDataAsksForTheGivenChannelsAndCopiesNoMoreThanFits) {
  auto& hw = openHardware("channels=3");
  OscilloscopeSettings settings = wireSettingsFor(3);
  settings.recordLength = 100;
  started(settings);
  push(0x40E, formatOf(*this, "2:-32768:0:32767:1 2:-32768:0:32767:1 2:-32768:0:32767:0"));
  EXPECT_EQ(countOf(Event::DataReady), 1u);
  EXPECT_EQ(hw.getDataRawType(2), DataRawType::Int16);
  EXPECT_EQ(hw.getDataRawValueMax(1), 32767);
  EXPECT_FALSE(hw.isRangeMaxReachable(2));

  const std::string full = repeatedHex("3412", 100);
  const std::string answer100 = build("samples 100 " + full + " - " + full);
  std::vector<uint16_t> a(100, 0xEEEE), c(100, 0xEEEE);
  void* buffers[] = {a.data(), nullptr, c.data()};
  std::string parsed;
  EXPECT_EQ(answered([&] { return hw.getData(buffers, 3, 0, 100); }, answer100, &parsed), 100u);
  EXPECT_EQ(parsed, "data 0 100 3 3[0,2]");
  EXPECT_EQ(a[99], 0x1234);
  EXPECT_EQ(c[0], 0x1234);

  // Hostile answers: each copy stops at the buffer, the bytes sent and the
  // channels there are; the count says what was copied.
  struct Case {
    const char* what;
    uint32_t count;  // samples asked for per channel
    std::string answer;
    uint32_t expected;
  };
  const std::string cut = answer100.substr(0, answer100.size() - 20);
  const Case cases[] = {
      {"S above the count", 10, answer100, 10},
      {"L below S samples", 100,
       build("samples 100 " + repeatedHex("3412", 40) + " - " + repeatedHex("3412", 60)), 40},
      {"a block past the channels", 100,
       build("samples 100 " + full + " - " + full + " " + full + " " + full), 100},
      {"no blocks", 100, build("samples 100"), 0},
      {"under 8 bytes", 100, "01000000", 0},
      {"a block past the end", 100, cut, 0},
      {"odd byte count", 100, build("samples 100 " + repeatedHex("3412", 50) + "ff - " + full), 50},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Buffers of exactly count samples: ASan sees any write past them.
    std::vector<uint16_t> first(k.count), third(k.count);
    void* given[] = {first.data(), nullptr, third.data()};
    EXPECT_EQ(answered([&] { return hw.getData(given, 3, 0, k.count); }, k.answer), k.expected);
  }
  EXPECT_EQ(answered([&] { return hw.getData(buffers, 3, 0, 100); }, "error 3"), 0u);
  // The next measurement works.
  started(settings);
  EXPECT_EQ(answered([&] { return hw.getData(buffers, 3, 0, 100); }, answer100), 100u);
}

TEST_F(RemoteMeasurementWire, TriggerCausesComeFromTheEventOrFromRequests) {
  auto& hw = openHardware("channels=2 inputs=2");
  OscilloscopeSettings settings = wireSettingsFor(2);
  started(settings);
  push(0x415, build("triggered 0 1 0,1 1,0"));
  EXPECT_EQ(countOf(Event::Triggered), 1u);
  EXPECT_FALSE(hw.isTimeoutTriggered());
  EXPECT_TRUE(hw.isForceTriggered());
  EXPECT_FALSE(hw.isChannelTriggered(0));
  EXPECT_TRUE(hw.isChannelTriggered(1));
  EXPECT_TRUE(hw.isTriggerInputTriggered(0x300100));
  EXPECT_FALSE(hw.isTriggerInputTriggered(0x600200));
  EXPECT_FALSE(hw.isTriggerInputTriggered(12345)) << "no such id";
  EXPECT_TRUE(nothingSent());

  // A short cause block is dropped whole: no event.
  push(0x415, build("blocks 01"));
  EXPECT_EQ(countOf(Event::Triggered), 1u);

  settings.segmentCount = 3;
  started(settings);
  EXPECT_EQ(hw.getMeasuredSegmentCount(), 3u) << "a block measurement's segments";
  std::string parsed;
  EXPECT_TRUE(answered([&] { return hw.isChannelTriggered(1); }, "01", &parsed));
  EXPECT_EQ(parsed, "channel 1");
  EXPECT_FALSE(answered([&] { return hw.isChannelTriggered(1); }, "0101")) << "two bytes";
  EXPECT_TRUE(answered([&] { return hw.isTimeoutTriggered(); }, "01", &parsed));
  EXPECT_EQ(parsed, "empty");
  EXPECT_FALSE(answered([&] { return hw.isForceTriggered(); }, "00"));
  EXPECT_TRUE(answered([&] { return hw.isTriggerInputTriggered(12345); }, "02", &parsed));
  EXPECT_EQ(parsed, "input 12345");
}

// Combining a remote scope: each setting is an object I/O call on the server;
// the driver keeps a mode or flag only when the server carried it out, and
// a mode change also tells the server whether starts go without channels.
TEST_F(RemoteMeasurementWire, CombiningModesFlagsAndSamplePositions) {
  auto& hw = openHardware("channels=2");
  std::vector<std::string> parsed;
  answeredEach([&] { hw.setCombineMode(1); return 0; }, {"-", "-"}, &parsed);
  EXPECT_EQ(parsed, (std::vector<std::string>{"call 0x50019 - 0", "call 0x50014 01 0"}));
  EXPECT_EQ(hw.getCombineMode(), 1u);
  parsed.clear();
  answeredEach([&] { hw.setCombineMode(0); return 0; }, {"error 1", "-"}, &parsed);
  EXPECT_EQ(parsed, (std::vector<std::string>{"call 0x5000c - 0", "call 0x50014 00 0"}));
  EXPECT_EQ(hw.getCombineMode(), 1u) << "not carried out";

  std::string call;
  answered([&] { hw.setCombineTriggerOutput(true); return 0; }, "-", &call);
  EXPECT_EQ(call, "call 0x50016 01 0");
  EXPECT_TRUE(hw.getCombineTriggerOutput());
  answered([&] { hw.setCombineTriggerInput(true); return 0; }, "error 1", &call);
  EXPECT_EQ(call, "call 0x50017 01 0");
  EXPECT_FALSE(hw.getCombineTriggerInput()) << "not carried out";

  EXPECT_EQ(answered([&] { return hw.getSamplePositionPeriod(); }, "0800000040e2010000000000",
                     &call),
            123456u);
  EXPECT_EQ(call, "call 0x5000f - 8");
  EXPECT_EQ(answered([&] { return hw.getSamplePositionPeriod(); }, "error 1"), 0u);
  answered([&] { hw.setSamplePosition(77); return 0; }, "-", &call);
  EXPECT_EQ(call, "call 0x50011 4d00000000000000 0");
}

TEST_F(RemoteMeasurementWire, CombiningEarthLockAndObjectIo) {
  auto& hw = openHardware("channels=2");
  std::string parsed;
  hw.setCombineClockOutput(false);
  EXPECT_TRUE(nothingSent()) << "the held value";
  answered([&] { hw.setCombineClockOutput(true); return 0; }, "-", &parsed);
  EXPECT_EQ(parsed, "call 0x50015 01 0");
  EXPECT_TRUE(hw.getCombineClockOutput());
  answered([&] { hw.setCombineSyncOutput(true); return 0; }, "error 1", &parsed);
  EXPECT_EQ(parsed, "call 0x5000e 01 0");
  EXPECT_FALSE(hw.getCombineSyncOutput()) << "not carried out";
  EXPECT_EQ(answered([&] { return hw.getSamplePosition(); }, "0800000039300000" "00000000",
                     &parsed),
            12345u);
  EXPECT_EQ(parsed, "call 0x50010 - 8");
  EXPECT_TRUE(answered([&] { return hw.isTriggeredThroughBus(); }, "0100000001", &parsed));
  EXPECT_EQ(parsed, "call 0x50013 - 1");

  EXPECT_TRUE(answered([&] { return hw.setEarthLockEnabled(1, true); }, "-", &parsed));
  EXPECT_EQ(parsed, "earthlock 1 1");
  EXPECT_FALSE(answered([&] { return hw.setEarthLockThreshold(0, 2.5); }, "error 3", &parsed));
  EXPECT_EQ(parsed, "threshold 0 2.5");
  EXPECT_TRUE(answered([&] { return hw.stop(); }, "-", &parsed));
  EXPECT_EQ(parsed, "empty");
  EXPECT_FALSE(answered([&] { return hw.forceTrigger(); }, "error 1"));

  // A code the oscilloscope's own io knows is answered here.
  uint8_t combinable = 0xEE;
  uint32_t length = 1;
  EXPECT_EQ(hw.io(0x50005, nullptr, 0, &combinable, &length), 0u);
  EXPECT_EQ(combinable, 0);
  EXPECT_TRUE(nothingSent());

  // Instrument event 9 is the EarthLock error of the value's channel;
  // event 6 raises nothing.
  push(0x300, hexWords({9, 1}));
  push(0x300, hexWords({6, 1}));
  const auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, Event::EarthLockError);
  EXPECT_EQ(seen[0].second, 1u);
}

TEST_F(RemoteMeasurementWire, StreamRecordsCompleteAcrossPiecesWithOneDataReadyEach) {
  openHardware("channels=2");
  EXPECT_EQ(m_hardware->getMeasuredSegmentCount(), 0u) << "before the first start";
  streamOfTwo(1000);
  EXPECT_EQ(m_hardware->getMeasuredSegmentCount(), 0u) << "a stream has no segments";
  std::vector<uint8_t> a, b;
  EXPECT_EQ(read(1000, a, b), 0u) << "nothing yet";
  for (int piece = 0; piece < 3; ++piece)
    streamPiece(300, 0x11, 0x22);
  EXPECT_EQ(countOf(Event::DataReady), 0u);
  streamPiece(300, 0x33, 0x44);
  EXPECT_EQ(countOf(Event::DataReady), 1u);
  ASSERT_EQ(read(1000, a, b), 1000u);
  EXPECT_EQ(a[899], 0x11);
  EXPECT_EQ(a[900], 0x33);
  EXPECT_EQ(b[999], 0x44);
  // The rest of the fourth piece began the second record; a start past
  // the record copies nothing, and a partial read copies what there is.
  streamPiece(800, 0x55, 0x66);
  EXPECT_EQ(countOf(Event::DataReady), 2u);
  ASSERT_EQ(read(1000, a, b, 950), 50u) << "the record holds 50 samples from 950 on";
  EXPECT_EQ(a[0], 0x55);
  EXPECT_EQ(a[50], 0xEE) << "nothing past the record";
}

TEST_F(RemoteMeasurementWire, AnIdleReaderOverflowsOnceAndLaterDataIsIgnored) {
  openHardware("channels=2");
  streamOfTwo(100);
  for (int record = 0; record < 50; ++record)
    streamPiece(100, static_cast<uint8_t>(record), 0);
  EXPECT_EQ(countOf(Event::DataOverflow), 0u);
  EXPECT_EQ(countOf(Event::DataReady), 50u);
  streamPiece(100, 0xAA, 0);
  EXPECT_EQ(countOf(Event::DataOverflow), 1u);
  // An initialise-only start leaves the rings and the overflow alone.
  std::string parsed;
  OscilloscopeSettings settings = wireSettingsFor(2, 0);
  EXPECT_TRUE(answered([&] { return m_hardware->start(settings, true); }, "-", &parsed));
  push(0x40F, "-");
  streamPiece(100, 0xBB, 0);
  EXPECT_EQ(countOf(Event::DataOverflow), 1u);
  EXPECT_EQ(countOf(Event::DataReady), 50u);
  std::vector<uint8_t> a, b;
  for (int record = 0; record < 50; ++record) {
    ASSERT_EQ(read(100, a, b), 100u) << record;
    EXPECT_EQ(a[0], record);
  }
  EXPECT_EQ(read(100, a, b), 0u) << "nothing after the overflow was kept";
  // The next start collects again.
  clearEvents();
  streamOfTwo(100);
  streamPiece(100, 0x7, 0x8);
  EXPECT_EQ(countOf(Event::DataReady), 1u);
  ASSERT_EQ(read(100, a, b), 100u);
  EXPECT_EQ(b[99], 0x8);
}

TEST_F(RemoteMeasurementWire, HostileStreamMessagesWriteNothingOutOfPlace) {
  openHardware("channels=2");
  std::vector<uint8_t> a, b;
  // Data before any format has no ring to go to.
  OscilloscopeSettings settings = wireSettingsFor(2, 0);
  settings.recordLength = 100;
  started(settings);
  streamPiece(100, 1, 1);
  EXPECT_EQ(countOf(Event::DataReady), 0u);
  push(0x40E, formatOf(*this, "1:-128:0:127:1 1:-128:0:127:1"));
  struct Case {
    const char* what;
    std::string payload;
  };
  const std::string whole = build("samples 100 " + repeatedHex("0a", 100) + " " + repeatedHex("0b", 100));
  const Case cases[] = {
      {"S above the bytes sent", build("samples 1000 " + repeatedHex("01", 10) + " " +
                                       repeatedHex("01", 10))},
      {"blocks past the channels",
       build("samples 100 - - " + repeatedHex("02", 100) + " " + repeatedHex("02", 100))},
      {"no blocks", build("samples 100")},
      {"under 8 bytes", "0a000000"},
      {"a block past the end", whole.substr(0, whole.size() - 40)},
  };
  for (const Case& k : cases)
    push(0x416, k.payload);
  // Kept: 10 samples of each channel from the first, and the first
  // channel's block of the cut one (a whole record and 10 samples more).
  EXPECT_EQ(countOf(Event::DataReady), 0u);
  push(0x416, build("samples 90 " + repeatedHex("0c", 90) + " " + repeatedHex("0d", 90)));
  EXPECT_EQ(countOf(Event::DataReady), 1u);
  ASSERT_EQ(read(100, a, b), 100u);
  EXPECT_EQ(a[9], 0x01);
  EXPECT_EQ(a[10], 0x0a);
  EXPECT_EQ(b[9], 0x01);
  EXPECT_EQ(b[10], 0x0d);
  EXPECT_EQ(read(100, a, b), 0u) << "the second channel has no second record yet";
  // A repeatedHex format neither grows nor moves the rings: the records in
  // progress continue.
  push(0x416, build("samples 50 " + repeatedHex("0e", 50) + " " + repeatedHex("0e", 50)));
  for (int i = 0; i < 5; ++i)
    push(0x40E, formatOf(*this, "1:-128:0:127:1 1:-128:0:127:1"));
  push(0x416, build("samples 50 " + repeatedHex("0f", 50) + " " + repeatedHex("0f", 50)));
  EXPECT_EQ(countOf(Event::DataReady), 2u);
  ASSERT_EQ(read(100, a, b), 100u);
  EXPECT_EQ(a[0], 0x0a);
  EXPECT_EQ(a[10], 0x0c);
  EXPECT_EQ(b[49], 0x0e);
  EXPECT_EQ(b[50], 0x0f);
  EXPECT_EQ(read(100, a, b), 0u);
}

TEST_F(RemoteMeasurementWire, AStreamReadTakesEveryChannelsRecordOrNone) {
  openHardware("channels=2");
  streamOfTwo(100);
  std::vector<uint8_t> a, b;
  // Only the first channel's record is whole.
  push(0x416, build("samples 100 " + repeatedHex("01", 100) + " " + repeatedHex("02", 60)));
  settle();
  EXPECT_EQ(read(100, a, b), 0u);
  push(0x416, build("samples 40 - " + repeatedHex("03", 40)));
  push(0x416, build("samples 100 " + repeatedHex("04", 100) + " " + repeatedHex("05", 100)));
  settle();
  ASSERT_EQ(read(100, a, b), 100u);
  EXPECT_EQ(a[0], 0x01) << "the first record was not lost";
  EXPECT_EQ(b[99], 0x03);
  ASSERT_EQ(read(100, a, b), 100u);
  EXPECT_EQ(a[0], 0x04);
  EXPECT_EQ(b[0], 0x05) << "the channels stay aligned";
}

}  // namespace

// A server that changes the sample format while a read is on its way:
// the read was sized for the old type, so the read fails whole instead of
// copying in the new one. (Whether the format is handled before the answer
// is the network library's affair; the answer's size gives it away.)
class RemoteFormatChange : public RemoteMeasurementWire {
protected:
  static constexpr const char* kInt8 = "1:-128:0:127:1";
  static constexpr const char* kFloat64 = "512:-1:0:1:1";

  // Reads count samples of one channel into a buffer sized by the type the
  // driver reports now; the server sends format before its answer.
  uint32_t readAcrossChange(uint32_t count, const char* format, DataRawType changed,
                            const std::string& answer) {
    std::vector<uint8_t> exact(count * getDataRawTypeSize(m_hardware->getDataRawType(0)));
    void* buffers[] = {exact.data()};
    auto reading = std::async(std::launch::async,
                              [&] { return m_hardware->getData(buffers, 1, 0, count); });
    const std::vector<std::string> request = words(peer("next 20"));
    EXPECT_GE(request.size(), 6u) << "no request came";
    push(0x40E, formatOf(*this, format));
    if (request.size() >= 6)
      peer("respond " + request.at(1) + " " + request.at(4) + " " + answer);
    const uint32_t read = reading.get();
    EXPECT_TRUE(eventually([&] { return m_hardware->getDataRawType(0) == changed; }));
    return read;
  }
};

TEST_F(RemoteFormatChange, AWiderFormatBeforeTheBlockAnswerFailsTheRead) {
  openHardware("channels=1");
  OscilloscopeSettings settings = wireSettingsFor(1);
  settings.recordLength = 512;
  started(settings);
  push(0x40E, formatOf(*this, kInt8));
  settle();
  const std::string wide = build("samples 512 " + repeatedHex("00", 512 * 8));
  EXPECT_EQ(readAcrossChange(512, kFloat64, DataRawType::Float64, wide), 0u);
  // A read sized for the type that stands succeeds.
  EXPECT_EQ(readAcrossChange(512, kFloat64, DataRawType::Float64, wide), 512u);
}

TEST_F(RemoteFormatChange, AFormatChangeDuringAStreamFailsReadsOfItsRecords) {
  openHardware("channels=1");
  OscilloscopeSettings settings = wireSettingsFor(1, 0);
  settings.recordLength = 100;
  started(settings);
  push(0x40E, formatOf(*this, kInt8));
  push(0x416, build("samples 100 " + repeatedHex("01", 100)));
  push(0x40E, formatOf(*this, kFloat64));
  push(0x416, build("samples 100 " + repeatedHex("02", 100)));
  settle();
  // Sized for the int8 records the rings hold; the driver now says float64.
  std::vector<uint8_t> exact(50);
  void* buffers[] = {exact.data()};
  EXPECT_EQ(m_hardware->getData(buffers, 1, 0, 50), 0u);
  // Back to the rings' type: the records are there.
  push(0x40E, formatOf(*this, kInt8));
  settle();
  EXPECT_EQ(m_hardware->getData(buffers, 1, 0, 50), 50u);
  EXPECT_EQ(exact[0], 0x01);
}

TEST_F(RemoteFormatChange, BytesBehindTheSamplesOfTheReadsFormatAreNotRead) {
  openHardware("channels=1");
  OscilloscopeSettings settings = wireSettingsFor(1);
  settings.recordLength = 100;
  started(settings);
  struct Case {
    const char* what;
    const char* format;
    uint32_t width;
    uint32_t padding;  // bytes behind the 100 samples
    uint32_t expected;
  };
  const Case cases[] = {
      {"8-bit, four bytes more", kInt8, 1, 4, 100},
      {"8-bit, one byte more", kInt8, 1, 1, 100},
      {"8-bit, half a record more", kInt8, 1, 50, 100},
      {"16-bit, four bytes more", "2:-32768:0:32767:1", 2, 4, 100},
      {"16-bit, three bytes more", "2:-32768:0:32767:1", 2, 3, 100},
      {"64-bit, eight bytes more", kFloat64, 8, 8, 100},
      // Exactly the samples in twice the width: the format changed.
      {"8-bit, the samples of a 16-bit type", kInt8, 1, 100, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    push(0x40E, formatOf(*this, k.format));
    settle();
    std::string samples;
    for (uint32_t i = 0; i < 100 * k.width; ++i) {
      const uint8_t byte = static_cast<uint8_t>(i * 7 + 1);
      samples += hexOf(&byte, 1);
    }
    const std::string answer = build("samples 100 " + samples + repeatedHex("ab", k.padding));
    // A buffer of exactly the samples: ASan sees any write past it.
    std::vector<uint8_t> buffer(100 * k.width);
    void* buffers[] = {buffer.data()};
    EXPECT_EQ(answered([&] { return m_hardware->getData(buffers, 1, 0, 100); }, answer),
              k.expected);
    if (k.expected != 0) {
      EXPECT_EQ(hexOf(buffer.data(), buffer.size()), samples);
    }
  }
}
