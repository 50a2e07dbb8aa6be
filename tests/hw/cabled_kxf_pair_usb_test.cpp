// Two KXF cabled on the combining bus and measured as one instrument
// through the C interface, fast enough for the combination to measure how
// far apart the instruments hear the shared trigger. The master triggers
// by itself; the other hears it over the cable a few samples late and its
// synchronisation counter runs a few steps ahead, by a skew of its own.
// Samples number themselves by the instant they were taken, so a record is
// aligned exactly when every channel shows the same numbers.
#include "devices/abstract_hardware_oscilloscope.h"
#include "hw/cabled_usb_world.h"
#include "hw/scope_data_ready.h"
#include "hw/usb_test_helpers.h"
#include "library/library_context.h"
#include "list/abstract_device_list_item.h"
#include "list/device_list.h"
#include "usbsim/trigger_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace CabledKxfPairUsbTest {

constexpr uint32_t kFirstSerial = 52001;
constexpr uint16_t kChannels = 8;
constexpr uint32_t kBlockMode = 2;
constexpr uint64_t kRecordLength = 1000;
constexpr double kFastRate = 1e6;
// How the follower hears the trigger: late by this many samples, its
// counter ahead by this many steps. Alignment by the counters alone leaves
// the difference.
constexpr int32_t kFollowerLateBy = 3;
constexpr int16_t kFollowerSkew = 7;
constexpr int32_t kSynchronisationFailed = -29;

using Records = std::vector<std::vector<uint16_t>>;

class CabledKxfPairUsb : public testing::Test {
protected:
  void SetUp() override {
    const size_t first = world.addKxf("kxf_canonical");
    const size_t second = world.addKxf("kxf_serial_52002");
    world.cables.plug(first, 1, second, 0);
    ASSERT_EQ(world.listUntil(3), 3u) << "no combined instrument listed";
    const uint32_t item = CabledUsbWorld::itemOf(kFirstSerial + 10'000'000);
    ASSERT_NE(item, 0u);
    scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
    zorvan_hw_object_close(item);
    ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
    ASSERT_EQ(zorvan_hw_oscilloscope_get_channel_count(scope), kChannels);
    zorvan_hw_oscilloscope_set_measure_mode(scope, kBlockMode);
    ASSERT_EQ(zorvan_hw_oscilloscope_set_resolution(scope, 14), 14);
    zorvan_hw_oscilloscope_set_sample_rate(scope, kFastRate);
    ASSERT_EQ(zorvan_hw_oscilloscope_set_record_length(scope, kRecordLength), kRecordLength);
    zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0.0);
    for (uint16_t ch = 0; ch < kChannels; ++ch)
      zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, true);
    // The combination chose the master: the link triggers from it.
    master = hardwareOf(kFirstSerial + 1).getCombineTriggerOutput() ? 1 : 0;
    ASSERT_NE(hardwareOf(kFirstSerial + master).getCombineTriggerOutput(),
              hardwareOf(kFirstSerial + 1 - master).getCombineTriggerOutput());
    const size_t follower = 1 - master;
    // The master joins the link first.
    link.join(world.kxfs[master]->linkArm(1000));
    link.join(world.kxfs[follower]->linkArm(3000), kFollowerLateBy, kFollowerSkew);
    // The follower's counter wraps while the master's is still high.
    link.setSyncCounter(65'530);
  }

  static AbstractHardwareOscilloscope& hardwareOf(uint32_t serial) {
    return *get_library_context()->getDeviceList().getBySerialNumber(serial)
              ->getOscilloscopeHardware();
  }

  static void expectSyncOutputsOff() {
    for (uint32_t serial : {kFirstSerial, kFirstSerial + 1})
      EXPECT_FALSE(hardwareOf(serial).getCombineSyncOutput()) << serial;
  }

  void TearDown() override {
    if (scope != 0)
      zorvan_hw_object_close(scope);
  }

  size_t armings() const { return world.kxfs[0]->armings() + world.kxfs[1]->armings(); }

  // One block: every channel's raw samples, nothing when the start or the
  // data fails.
  Records measure() const {
    if (!zorvan_hw_oscilloscope_start(scope))
      return {};
    if (!waitForScopeDataReady(scope))
      return {};
    Records data(kChannels, std::vector<uint16_t>(kRecordLength));
    std::vector<void*> buffers;
    for (auto& channel : data)
      buffers.push_back(channel.data());
    const uint64_t read =
      zorvan_hw_oscilloscope_get_data_raw(scope, buffers.data(), kChannels, 0, kRecordLength);
    return read == kRecordLength ? data : Records{};
  }

  static bool aligned(const Records& data) {
    for (uint16_t ch = 1; ch < kChannels; ++ch)
      if (data[ch] != data[0])
        return false;
    return true;
  }

  // Expects each channel's samples numbered one instant apart, the same on
  // every channel.
  static void expectAligned(const Records& data) {
    ASSERT_EQ(data.size(), kChannels) << zorvan_hw_get_last_status_str();
    EXPECT_NE(data[0][1], data[0][0]) << "the samples are not numbered";
    for (uint16_t ch = 1; ch < kChannels; ++ch)
      EXPECT_EQ(data[ch], data[0]) << "channel " << ch << " is not aligned";
  }

  CabledUsbWorld world;
  UsbSim::TriggerLink link;
  size_t master = 0;
  uint32_t scope = 0;
};

// The first fast block starts without synchronising, and the counters
// alone leave the follower's record off; the second runs the sync
// measurement (sync outputs on, then off) before its own, and from then on
// the records align; the third keeps the offsets without measuring again.
TEST_F(CabledKxfPairUsb, AfterTheSyncMeasurementTheRecordsAlign) {
  CabledTriggers triggers(world.kxfs, &link);
  const Records unsynchronised = measure();
  ASSERT_EQ(unsynchronised.size(), kChannels) << zorvan_hw_get_last_status_str();
  EXPECT_FALSE(aligned(unsynchronised)) << "the follower's skew went unseen";

  const size_t beforeSync = armings();
  expectAligned(measure());
  EXPECT_EQ(armings() - beforeSync, 4u) << "no sync measurement on both before the block";
  expectSyncOutputsOff();

  const size_t beforeThird = armings();
  expectAligned(measure());
  EXPECT_EQ(armings() - beforeThird, 2u) << "the third start measured the offsets again";
}

// The combination starts its master initialising only, arms the follower,
// then arms the master; until then the master's status still shows its run
// before. A late measurement event of that run, handled meanwhile, must
// not count as the master's report of the new run: the combination would
// align and hand out the records before the follower has its own.
TEST_F(CabledKxfPairUsb, ALateEventOfTheMastersRunBeforeCountsForNoOtherRun) {
  CabledTriggers triggers(world.kxfs, &link);
  ASSERT_EQ(measure().size(), kChannels) << zorvan_hw_get_last_status_str();
  Instruments::KxfModel& leader = *world.kxfs[master];
  auto handled = std::make_shared<std::atomic<bool>>(true);
  world.kxfs[1 - master]->onArming([&leader, handled] {
    const size_t reads = leader.earthLockReads();
    leader.completeMeasurement();
    // Events are handled in order: once this one has, so has the late one.
    leader.raiseEarthLock(0);
    if (!eventually([&] { return leader.earthLockReads() > reads; }))
      handled->store(false);
  });
  // The sync measurement, then its block; then a block alone.
  expectAligned(measure());
  expectAligned(measure());
  world.kxfs[1 - master]->onArming(nullptr);
  EXPECT_TRUE(handled->load()) << "the master's driver did not take the late event in time";
}

// A sync measurement that finds no edge fails the caller's start with the
// synchronisation status and leaves the outputs off; once the edge is
// back, the next start synchronises and its records align.
TEST_F(CabledKxfPairUsb, AFailedSyncMeasurementIsFollowedByAWorkingOne) {
  CabledTriggers triggers(world.kxfs, &link);
  ASSERT_EQ(measure().size(), kChannels) << zorvan_hw_get_last_status_str();
  world.kxfs[1]->holdSyncLine(true);
  EXPECT_FALSE(zorvan_hw_oscilloscope_start(scope));
  EXPECT_EQ(zorvan_hw_get_last_status(), kSynchronisationFailed);
  expectSyncOutputsOff();

  world.kxfs[1]->holdSyncLine(false);
  expectAligned(measure());
}

}  // namespace CabledKxfPairUsbTest
