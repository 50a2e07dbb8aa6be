// A KXF and a KXC cabled on the combining bus, opened as the one combined
// instrument through the C interface and measured with their real drivers
// on simulated instruments. The KXF at the chain's end is the master: the
// test triggers it, the KXC follows by its own measurement script.
#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/cabled_kxcf_member.h"
#include "hw/cabled_usb_world.h"
#include "hw/scope_data_ready.h"
#include "library/library_context.h"
#include "list/abstract_device_list_item.h"
#include "list/device_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using KxcScript = Zorvan::Test::Instruments::KxcMeasurementModel::Script;
using KxcSegment = Zorvan::Test::Instruments::KxcMeasurementModel::Segment;

// Named: the test programs compile as one unit.
namespace CabledUsbMeasurementTest {

constexpr uint32_t kKxcSerial = 27182;
constexpr uint32_t kRecordLength = 1000;
constexpr uint16_t kUnwritten = 0xA5A5;
// The KXF's four channels, then the KXC's two.
constexpr uint16_t kCombinedChannels = 6;
constexpr uint32_t kBlockMode = 2;

class CabledUsbMeasurement : public testing::Test {
protected:
  // The combined instrument opened, block mode, every channel on.
  void SetUp() override {
    kxf = world.addKxf("kxf_canonical");
    kxc = world.addKxc("device_data_kxc");
    world.cables.plug(kxf, 1, kxc, 0);
    ASSERT_EQ(world.listUntil(3), 3u) << "no combined instrument listed";
    const uint32_t item = CabledUsbWorld::itemOf(kKxcSerial + 10'000'000);
    ASSERT_NE(item, 0u);
    scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
    zorvan_hw_object_close(item);
    ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
    ASSERT_EQ(zorvan_hw_oscilloscope_get_channel_count(scope), kCombinedChannels);
    zorvan_hw_oscilloscope_set_measure_mode(scope, kBlockMode);
    ASSERT_EQ(zorvan_hw_oscilloscope_set_record_length(scope, kRecordLength), kRecordLength);
    for (uint16_t ch = 0; ch < kCombinedChannels; ++ch)
      zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, true);
    world.kxcMeasurements[0]->setScripts({KxcScript{{KxcSegment{0x100, 0, 0, 0, 0, 0}}, 0, {}}});
    Instruments::KxfModel::TriggerScript trigger;
    trigger.position = 2000;
    trigger.channelBits = 0x01;
    world.kxfs[0]->setTriggerScript(trigger);
  }

  void TearDown() override {
    if (scope != 0)
      zorvan_hw_object_close(scope);
  }

  bool waitForDataReady() const {
    return waitForScopeDataReady(scope);
  }

  using Block = std::vector<std::vector<uint16_t>>;
  // Every channel's raw samples of the finished block, kUnwritten where
  // none came; read: the count the read answered.
  Block readBlock(uint64_t& read) const {
    Block data(kCombinedChannels, std::vector<uint16_t>(kRecordLength, kUnwritten));
    std::vector<void*> buffers;
    for (auto& channel : data)
      buffers.push_back(channel.data());
    read = zorvan_hw_oscilloscope_get_data_raw(scope, buffers.data(), kCombinedChannels, 0,
                                               kRecordLength);
    return data;
  }

  CabledUsbWorld world;
  size_t kxf = 0;
  size_t kxc = 0;
  uint32_t scope = 0;
};

TEST_F(CabledUsbMeasurement, ABlockReturnsEveryMembersChannels) {
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
  world.kxfs[0]->fireTrigger();
  world.kxfs[0]->completeMeasurement();
  ASSERT_TRUE(waitForDataReady()) << "no data ready within 30 s";

  uint64_t read = 0;
  const Block data = readBlock(read);
  ASSERT_EQ(read, kRecordLength) << zorvan_hw_get_last_status_str();
  for (uint16_t ch = 0; ch < kCombinedChannels; ++ch) {
    const auto written =
      std::count_if(data[ch].begin(), data[ch].end(), [](uint16_t v) { return v != kUnwritten; });
    EXPECT_GT(written, kRecordLength / 2) << "channel " << ch << " came back unwritten";
  }
  EXPECT_EQ(world.kxcMeasurements[0]->blockStarts(), 1u);
  // Each channel is its own: no member's record stands in for another's.
  for (uint16_t a = 0; a < kCombinedChannels; ++a)
    for (uint16_t b = a + 1; b < kCombinedChannels; ++b)
      EXPECT_NE(data[a], data[b]) << "channels " << a << " and " << b;
}

// The KXC hears the trigger over the bus while its synchronisation counter
// runs whole periods of its record-sized position counter ahead of the
// KXF's, or behind: the aligned position then lies below zero, or past a
// period, before it is brought into the period, and it must land where it
// lands with the counters level. One step more moves the KXC's record.
TEST_F(CabledUsbMeasurement, TheKxcsRecordSizedPeriodAlignsWholePeriodsApartAlike) {
  constexpr uint16_t kKxfSync = 1000;
  constexpr uint8_t kThroughBus = 0x04;
  Instruments::KxfModel::TriggerScript trigger;
  trigger.position = 2000;
  trigger.channelBits = 0x01;
  // The KXF reports its counter 14 clock steps of 2 samples early.
  trigger.syncCounter = kKxfSync + 28;
  world.kxfs[0]->setTriggerScript(trigger);
  const auto measure = [this](int32_t kxcAhead) {
    KxcSegment segment{0x100, 0, 0, 0, 0, kThroughBus};
    // The counters count 65,535 steps.
    segment.syncWord = static_cast<uint16_t>((kKxfSync + kxcAhead + 65'535) % 65'535);
    world.kxcMeasurements[0]->setScripts({KxcScript{{segment}, 0, {}}});
    uint64_t read = 0;
    if (!zorvan_hw_oscilloscope_start(scope))
      return Block{};
    world.kxfs[0]->fireTrigger();
    world.kxfs[0]->completeMeasurement();
    return waitForDataReady() ? readBlock(read) : Block{};
  };
  const auto level = measure(0);
  const auto kxcHardware =
    get_library_context()->getDeviceList().getBySerialNumber(kKxcSerial)->getOscilloscopeHardware();
  const auto period = static_cast<int32_t>(kxcHardware->getSamplePositionPeriod());
  ASSERT_GT(period, 0);
  ASSERT_LT(period, 10'000) << "not a record-sized period";
  ASSERT_EQ(level.size(), kCombinedChannels) << zorvan_hw_get_last_status_str();
  for (uint16_t ch = 0; ch < kCombinedChannels; ++ch)
    ASSERT_NE(level[ch][0], kUnwritten) << ch << ": " << zorvan_hw_get_last_status_str();
  const int32_t whole = (20'000 / period + 1) * period;
  for (const int32_t ahead : {whole, -whole}) {
    SCOPED_TRACE("the KXC's counter " + std::to_string(ahead) + " steps ahead, period " +
                 std::to_string(period));
    EXPECT_EQ(measure(ahead), level);
  }
  const auto moved = measure(1);
  ASSERT_EQ(moved.size(), kCombinedChannels) << zorvan_hw_get_last_status_str();
  size_t changed = 0;
  for (uint16_t ch = 0; ch < kCombinedChannels; ++ch)
    changed += moved[ch] != level[ch] ? 1 : 0;
  EXPECT_EQ(changed, 2u) << "one step of the KXC's counter moves its two channels alone";
}

// Both instruments on one trigger link: the KXF triggers by itself, the
// KXC hears it over the cable a few samples late, its synchronisation
// counter ahead by that and by the steps the combination adds to a KXC
// behind a KXF at this rate. Samples number themselves by the instant they
// were taken: every channel of the combined record shows the same numbers.
TEST_F(CabledUsbMeasurement, TheLinkedKxcsSamplesAlignWithTheKxfs) {
  constexpr int32_t kKxcLateBy = 3;
  // At 1 MS/s a KXC behind a KXF's trigger moves by 6 samples.
  constexpr int16_t kKxcSkew = 6 + kKxcLateBy;
  ASSERT_EQ(zorvan_hw_oscilloscope_set_resolution(scope, 14), 14);
  zorvan_hw_oscilloscope_set_sample_rate(scope, 1e6);
  zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0.0);
  // A scripted block first: the KXC's clock steps at these settings.
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
  world.kxfs[0]->fireTrigger();
  world.kxfs[0]->completeMeasurement();
  ASSERT_TRUE(waitForDataReady());
  auto* kxc = dynamic_cast<CabledKXCFMember*>(
    get_library_context()->getDeviceList().getBySerialNumber(kKxcSerial)->getOscilloscopeHardware().get());
  ASSERT_NE(kxc, nullptr);
  const uint32_t samplesPerClock = kxc->getSamplesPerClock();

  world.kxcMeasurements[0]->setScripts({});
  UsbSim::TriggerLink link;
  link.join(world.kxfs[0]->linkArm(1000));
  link.join(world.kxcMeasurements[0]->linkArm(samplesPerClock), kKxcLateBy, kKxcSkew);
  link.setSyncCounter(65'533);
  CabledTriggers triggers(world.kxfs, &link, 0, {world.kxcMeasurements[0].get()});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("block " + std::to_string(run));
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    ASSERT_TRUE(waitForDataReady()) << "no data ready within 30 s";
    uint64_t read = 0;
    const Block data = readBlock(read);
    ASSERT_EQ(read, kRecordLength) << zorvan_hw_get_last_status_str();
    EXPECT_NE(data[0][1], data[0][0]) << "the samples are not numbered";
    for (uint16_t ch = 1; ch < kCombinedChannels; ++ch)
      EXPECT_EQ(data[ch], data[0]) << "channel " << ch << " is not aligned";
  }
}

// The KXF's stop answers false (its status already says data ready) yet it
// never reports, and the KXC is still measuring: the combined stop waits for
// the KXF's report only a bounded time.
TEST_F(CabledUsbMeasurement, StopReturnsWhenTheKxfMembersStopFails) {
  Instruments::Fx2FirmwareModel::MeasurementScript running;
  running.dataReadyEventAfter = std::nullopt;
  world.kxcs[0]->firmware()->setMeasurementScript(running);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
  world.kxfs[0]->setStatusBits(0x04);
  const auto begin = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, [this] { return zorvan_hw_oscilloscope_stop(scope); });
  if (stopped.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // The stuck stop cannot be joined; end the program at a bounded time.
    std::fputs("the combined stop waited without a bound for the failed member\n", stderr);
    std::_Exit(1);
  }
  EXPECT_TRUE(stopped.get()) << "the KXC member's measurement was running";
  // At least the bound itself: the failed member was waited for, and no
  // report came in its place.
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace CabledUsbMeasurementTest

namespace CabledUsbSyncTest {

using CabledUsbMeasurementTest::kBlockMode;
using CabledUsbMeasurementTest::kRecordLength;

constexpr uint32_t kFirstKxfSerial = 52001;
constexpr uint16_t kKxfPairChannels = 8;

// Two KXF cabled and measured above the rate below which offsets mean
// nothing: the first block start measures without synchronising; the
// second first arms a sync measurement on both instruments (their channels
// in the sync measurement's own coupling), and the members' sync outputs
// are off again after it. Whether the offsets are then found is left to
// the alignment flows.
TEST(CabledUsbSync, TheSecondFastStartArmsTheSyncMeasurementOnBoth) {
  CabledUsbWorld world;
  const size_t first = world.addKxf("kxf_canonical");
  const size_t second = world.addKxf("kxf_serial_52002");
  world.cables.plug(first, 1, second, 0);
  ASSERT_EQ(world.listUntil(3), 3u) << "no combined instrument listed";
  Instruments::KxfModel::TriggerScript trigger;
  trigger.position = 2000;
  trigger.channelBits = 0x01;
  for (const auto& model : world.kxfs)
    model->setTriggerScript(trigger);
  const uint32_t item = CabledUsbWorld::itemOf(kFirstKxfSerial + 10'000'000);
  ASSERT_NE(item, 0u);
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  zorvan_hw_object_close(item);
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  ASSERT_EQ(zorvan_hw_oscilloscope_get_channel_count(scope), kKxfPairChannels);
  zorvan_hw_oscilloscope_set_measure_mode(scope, kBlockMode);
  zorvan_hw_oscilloscope_set_sample_rate(scope, 1e6);
  ASSERT_EQ(zorvan_hw_oscilloscope_set_record_length(scope, kRecordLength), kRecordLength);
  CabledTriggers pair(world.kxfs);

  const size_t armedBefore = world.kxfs[0]->armings();
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
  ASSERT_TRUE(waitForScopeDataReady(scope)) << "the first start ended nowhere";
  EXPECT_EQ(world.kxfs[0]->armings() - armedBefore, 1u) << "the first start synchronised";

  const size_t armedFirst = world.kxfs[0]->armings();
  const size_t armedSecond = world.kxfs[1]->armings();
  zorvan_hw_oscilloscope_start(scope);
  EXPECT_GE(world.kxfs[0]->armings() - armedFirst, 1u) << "no sync measurement on the master";
  EXPECT_GE(world.kxfs[1]->armings() - armedSecond, 1u) << "no sync measurement on the slave";
  for (uint32_t serial : {kFirstKxfSerial, kFirstKxfSerial + 1}) {
    const auto listed = get_library_context()->getDeviceList().getBySerialNumber(serial);
    ASSERT_NE(listed, nullptr);
    EXPECT_FALSE(listed->getOscilloscopeHardware()->getCombineSyncOutput()) << serial;
  }
  zorvan_hw_object_close(scope);
}

}  // namespace CabledUsbSyncTest
