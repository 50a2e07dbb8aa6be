// Stream data that piles up behind the remote scope's busy loop, the
// server played by the Python peer: what the client holds stays bounded,
// the data past the bound is lost as a reader that falls behind loses it
// (one data overflow), and the instrument stays the user's.

#include "hw/remote_measurement_fixture.h"
#include "support/handler_hold.h"
#include "support/heap_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr uint32_t kFloodRecordLength = 1000;
constexpr uint32_t kFloodHoldMarker = 0xABCD;

class RemoteStreamFlood : public RemoteMeasurementPeer {
protected:
  void startStream(HardwareOscilloscopeZVISS& hw) {
    OscilloscopeSettings settings = wireSettingsFor(1, 0);
    settings.recordLength = kFloodRecordLength;
    startOneChannel(hw, settings);
  }

  // Events of the kind seen so far, without waiting for the loop.
  size_t seen(Event event) {
    std::lock_guard lock(m_eventsMutex);
    return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                             [&](const auto& e) { return e.first == event; }));
  }

  // One record's stream message, its bytes all value.
  std::string recordMessage(uint8_t value) {
    std::string samples;
    for (uint32_t i = 0; i < kFloodRecordLength; ++i)
      samples += hexOf(&value, 1);
    return build("samples " + std::to_string(kFloodRecordLength) + " " + samples);
  }
};

TEST_F(RemoteStreamFlood, DataPilingUpBehindABusyLoopIsLostAsOneOverflowNotTheInstrument) {
  auto& hw = openHardware("channels=1");
  startStream(hw);
  settle();
  // The loop stays in a handler of the marker event, as a user's handler
  // that waits for something would, until the hold is released.
  HandlerHold hold;
  hw.eventSignal.connect([point = hold.point()](Event event, uint32_t value) {
    if (event == Event::EarthLockError && value == kFloodHoldMarker)
      point->stopHere();
  });
  push(0x300, hexWords({9, kFloodHoldMarker}));
  ASSERT_TRUE(hold.waitReached()) << "the holding event never came";
  const uint64_t before = heapBytes();
  // 256 records, each message padded to 1 MiB: far past any bound.
  const std::string flood =
      peer("repeat 0x416 256 1048576 30 " + recordMessage(0x5A));
  const uint64_t grown = heapBytes() - std::min(before, heapBytes());
  std::printf("stream flood: %s, memory +%.1f MiB while the loop was held\n", flood.c_str(),
              mebibytes(grown));
  EXPECT_EQ(flood, "events 256 open");
  EXPECT_LT(grown, uint64_t{192} << 20);
  hold.release();
  // What was kept is handled whole: the records up to the ring's size, then
  // the one overflow. The peer answers the keep-alive meanwhile, so that
  // nothing but the bound could end the instrument.
  EXPECT_TRUE(eventually([&] { return peerKeepsConnection() && seen(Event::DataOverflow) != 0; }))
      << "no overflow came";
  EXPECT_FALSE(hw.isRemoved()) << "the stream's backlog ended the instrument";
  EXPECT_EQ(countOf(Event::DataOverflow), 1u);
  EXPECT_EQ(countOf(Event::Removed), 0u);
  const size_t ready = countOf(Event::DataReady);
  EXPECT_GE(ready, 1u);
  EXPECT_LE(ready, 50u);

  // The next stream goes on as any.
  clearEvents();
  startStream(hw);
  push(0x416, recordMessage(0x21));
  ASSERT_TRUE(eventually([&] { return countOf(Event::DataReady) == 1; }));
  std::vector<uint8_t> record(kFloodRecordLength);
  void* buffers[] = {record.data()};
  EXPECT_EQ(hw.getData(buffers, 1, 0, kFloodRecordLength), kFloodRecordLength);
  EXPECT_EQ(record.front(), 0x21);
  EXPECT_EQ(record.back(), 0x21);
  EXPECT_FALSE(hw.isRemoved());
}

}  // namespace
