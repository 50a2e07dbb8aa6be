// The device-list entry of a combined instrument.

#include "combined/device_list_item_combined_oscilloscope.h"
#include "combined/invalid_kxcf_combined_device.h"
#include "core/event_loop.h"
#include "devices/oscilloscope.h"
#include "hw/event_recorder.h"
#include "hw/fakes/combined_bench_world.h"
#include "list/device_list.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Zorvan::Test {
namespace {

using Members = DeviceListItemCombinedOscilloscope::Members;

// Stands in for a factory whose members cannot form one instrument. The exception type is what
// matters: the item turns this one into error code 3, while the plain runtime_error below leaves
// the code at 0.
std::shared_ptr<AbstractHardwareOscilloscope> refuseCombination(const Members&) {
  throw EInvalidKXCFCombinedDevice("not cabled as one chain");
}

std::shared_ptr<AbstractHardwareOscilloscope> failCombination(const Members&) {
  throw std::runtime_error("Invalid serial number");
}


TEST(CombinedItemTest, InvalidCombinationGivesErrorThreeAndNoType) {
  CombinedBenchWorld world({{300}, {200}});
  DeviceListItemCombinedOscilloscope item({world.members.begin(), world.members.end()},
                                          refuseCombination, true);
  EXPECT_EQ(item.getErrorCode(), 3u);
  EXPECT_EQ(item.getTypes(), 0u);
  EXPECT_EQ(item.getSerialNumber(), 0u);
  EXPECT_FALSE(item.getOscilloscopeHardware());
  // A failed combination yields a null pointer here instead of an exception, and the item still
  // lists both members.
  EXPECT_FALSE(item.openOscilloscope(false));
  EXPECT_EQ(item.getItems().size(), 2u);
}

TEST(CombinedItemTest, OtherFailureGivesNoHardwareAndNoError) {
  CombinedBenchWorld world({{300}, {200}});
  DeviceListItemCombinedOscilloscope item({world.members.begin(), world.members.end()},
                                          failCombination, true);
  // Code 0 does not mean the item is usable. After any other exception the only sign of failure is
  // the null hardware pointer, with empty types and name beside it.
  EXPECT_EQ(item.getErrorCode(), 0u);
  EXPECT_EQ(item.getTypes(), 0u);
  EXPECT_EQ(item.getName(), "");
  EXPECT_FALSE(item.getOscilloscopeHardware());
}

TEST(CombinedItemTest, FactoryWithoutMembersThrowsInvalidArgument) {
  EXPECT_THROW(makeTestCombination({}), std::invalid_argument);
  // The item takes it as any other failure to build.
  DeviceListItemCombinedOscilloscope item({}, makeTestCombination, true);
  EXPECT_FALSE(item.getOscilloscopeHardware());
  // A null factory must not make the constructor throw either; the item just ends up without
  // hardware.
  DeviceListItemCombinedOscilloscope withoutFactory({}, nullptr, true);
  EXPECT_FALSE(withoutFactory.getOscilloscopeHardware());
}

TEST(CombinedItemTest, SuccessShowsTheCombinedIdentityAndKeepsMemberOrder) {
  CombinedBenchWorld world({{300}, {200}, {250}});
  DeviceListItemCombinedOscilloscope item({world.members.begin(), world.members.end()},
                                          makeTestCombination, true);
  EXPECT_EQ(item.getName(), "Combined Instrument");
  EXPECT_EQ(item.getShortName(), "CI");
  EXPECT_EQ(static_cast<uint32_t>(item.getProductId()), 2u);
  // The expected serial number is 10,000,000 plus 200. Here 200 is both the lowest of the three
  // values and that of the middle member, so this case alone does not tell which of the two is
  // used.
  EXPECT_EQ(item.getSerialNumber(), 10'000'200u);
  EXPECT_TRUE(item.hasOscilloscope());
  EXPECT_FALSE(item.hasGenerator());
  ASSERT_EQ(item.getItems().size(), 3u);
  for (size_t k = 0; k < 3; ++k)
    EXPECT_EQ(item.getItems()[k], world.members[k]);
  const auto hardware = item.openOscilloscope(false);
  ASSERT_TRUE(hardware);
  // Compares pointers: opening must hand out the one combination the item already holds, not build
  // a second.
  EXPECT_EQ(hardware, item.getOscilloscopeHardware());
}

TEST(CombinedItemTest, RemovedMemberRemovesTheHardwareAndTheItemLeavesTheList) {
  EventLoop loop;
  loop.start();
  {
    // The list keeps using the loop, so it lives in an inner scope and is destroyed before the
    // loop.
    DeviceList list(loop);
    CombinedBenchWorld world({{300}, {200}});
    auto item = std::make_shared<DeviceListItemCombinedOscilloscope>(
        Members(world.members.begin(), world.members.end()), makeTestCombination, true);
    list.add(item);
    ASSERT_EQ(list.getCount(), 1u);
    world.members[1]->remove();
    EXPECT_TRUE(item->getOscilloscopeHardware()->isRemoved());
    EXPECT_TRUE(item->isRemoved());
    // The item is marked removed at once, but the list drops it on the loop thread. The gate is
    // posted after the removal, so once it opens the work queued earlier has run and the count can
    // be read.
    auto drained = std::make_shared<Gate>();
    loop.post([drained] { drained->open(); });
    drained->wait();
    EXPECT_EQ(list.getCount(), 0u);
    item.reset();
    // Runs the list's last notifications while the list still exists.
    loop.stop();
  }
}

TEST(CombinedItemTest, DestroyingTheItemRemovesTheHardwareFromTheDeviceThatHoldsIt) {
  CombinedBenchWorld world({{300}, {200}});
  auto item = std::make_shared<DeviceListItemCombinedOscilloscope>(
      Members(world.members.begin(), world.members.end()), makeTestCombination, true);
  auto device = AbstractDevice::create<Oscilloscope>(item->openOscilloscope(false), false);
  EventRecorder events;
  events.attach(*device);
  // This drops the test's reference to the item while the device still holds the hardware. The
  // item's destructor therefore has to mark the hardware as removed, and the device must report
  // that exactly once.
  item.reset();
  EXPECT_TRUE(device->isRemoved());
  EXPECT_EQ(events.count(Event::Removed), 1u);
}

}  // namespace
}  // namespace Zorvan::Test
