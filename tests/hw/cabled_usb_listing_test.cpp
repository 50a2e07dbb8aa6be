// KXC and KXF instruments cabled on the combining bus, found by the
// library's combiner through their real drivers and detectors on simulated
// pins, and listed through the C interface.
#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/cabled_kxcf_member.h"
#include "hw/cabled_usb_world.h"
#include "library/library_context.h"
#include "list/abstract_device_list_item.h"
#include "list/device_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// The tests look items up by these serial numbers, so they must match the ones in the device data
// that addKxc and addKxf load.
constexpr uint32_t kKxcSerial = 27182;
constexpr uint32_t kKxcSecondSerial = 27183;
constexpr uint32_t kKxfSerial = 52001;
constexpr uint32_t kCombinedProductId = 2;
constexpr uint32_t kOscilloscopeType = 1;

// Asks with room for eight serial numbers and cuts the vector to the count answered: two members
// leave two entries, and a count of zero leaves an empty vector. The min keeps a count above eight
// from growing the vector with zeros that were never answered.
std::vector<uint32_t> containedSerials(uint32_t item) {
  std::vector<uint32_t> serials(8);
  const uint32_t count = zorvan_hw_devicelistitem_get_contained_serial_numbers(
    item, serials.data(), static_cast<uint32_t>(serials.size()));
  serials.resize(std::min<size_t>(count, serials.size()));
  return serials;
}

// Unsigned, so that it compares with the status constant cast the same way without mixing signs.
uint32_t lastStatus() { return static_cast<uint32_t>(zorvan_hw_get_last_status()); }

TEST(CabledUsbListing, AKxfAndAKxcCabledListOneCombinedInstrument) {
  CabledUsbWorld world;
  const size_t kxf = world.addKxf("kxf_canonical");
  const size_t kxc = world.addKxc("device_data_kxc");
  world.cables.plug(kxf, 1, kxc, 0);
  // Three items: the two members stay listed beside their combination.
  ASSERT_EQ(world.listUntil(3), 3u) << "no combined instrument listed";

  // The combination is found under the KXC's serial number plus 10,000,000, here 10,027,182, which
  // neither member has.
  const uint32_t combined = CabledUsbWorld::itemOf(kKxcSerial + 10'000'000);
  ASSERT_NE(combined, 0u);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_product_id(combined), kCombinedProductId);
  char name[64] = {};
  zorvan_hw_devicelistitem_get_name(combined, name, sizeof name);
  EXPECT_EQ(std::string(name), "Combined Instrument");
  auto serials = containedSerials(combined);
  // Sorted because the order of the members is not what is tested; the expected list must
  // therefore be ascending.
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<uint32_t>{kKxcSerial, kKxfSerial}));

  // The members belong to the combination: neither opens on its own.
  for (uint32_t serial : {kKxcSerial, kKxfSerial}) {
    const uint32_t member = CabledUsbWorld::itemOf(serial);
    ASSERT_NE(member, 0u) << serial;
    EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(member, kOscilloscopeType)) << serial;
    EXPECT_EQ(zorvan_hw_devicelistitem_open_oscilloscope(member), 0u) << serial;
    zorvan_hw_object_close(member);
  }

  // The chain's ends switched their enable lines on for the combination.
  const auto changes = world.cables.lineChanges();
  EXPECT_NE(std::find(changes.begin(), changes.end(), "KXF0 enable 1"), changes.end());

  // Pulling the cable breaks the chain: the next update removes the item
  // and the members open on their own again.
  zorvan_hw_object_close(combined);
  world.cables.pull(kxf, 1);
  // The count falls from three to two when the combined item goes; the members' own items remain.
  ASSERT_TRUE(CabledUsbWorld::updateUntil([] { return zorvan_hw_devicelist_get_count() == 2; }))
    << "the broken chain stayed listed";
  for (uint32_t serial : {kKxcSerial, kKxfSerial}) {
    const uint32_t member = CabledUsbWorld::itemOf(serial);
    // The shorter list does not yet prove that the members are free, so each one is waited for
    // separately before it is opened.
    ASSERT_TRUE(CabledUsbWorld::updateUntil(
      [member] { return zorvan_hw_devicelistitem_can_open(member, kOscilloscopeType); }))
      << serial << " stayed taken";
    const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(member);
    EXPECT_NE(scope, 0u) << serial;
    zorvan_hw_object_close(scope);
    zorvan_hw_object_close(member);
  }
}

// A chain of KXC, KXF, KXC is still listed, but as an item that carries an error code, names its
// three members and refuses to open.
TEST(CabledUsbListing, AChainWithAKxcAtBothEndsIsListedWithError3) {
  CabledUsbWorld world;
  const size_t first = world.addKxc("device_data_kxc");
  const size_t kxf = world.addKxf("kxf_canonical");
  const size_t last = world.addKxc("device_data_kxc_27183");
  world.cables.plug(first, 1, kxf, 0);
  world.cables.plug(kxf, 1, last, 0);
  ASSERT_EQ(world.listUntil(4), 4u) << "no combined instrument listed";
  const auto kxcItem = get_library_context()->getDeviceList().getBySerialNumber(kKxcSerial);
  ASSERT_NE(kxcItem, nullptr);
  ASSERT_NE(dynamic_cast<CabledKXCFMember*>(kxcItem->getOscilloscopeHardware().get()), nullptr)
    << "the KXC driver does not tell the combination its kind";

  // The refused chain builds no hardware, so it has no product id or
  // serial number of its own: it is the item that is none of the members.
  uint32_t index = 0;
  std::shared_ptr<AbstractDeviceListItem> refused;
  // The loop steps the index once more after a match, before the condition ends it. A refused item
  // at index 3 leaves the index at 4, hence the index - 1 below.
  for (; index < 4 && !refused; ++index) {
    auto listed = get_library_context()->getDeviceList().getByIndex(index);
    const uint32_t serial = listed->getSerialNumber();
    if (serial != kKxcSerial && serial != kKxcSecondSerial && serial != kKxfSerial)
      refused = listed;
  }
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->getErrorCode(), 3u);
  const uint32_t item = zorvan_hw_devicelist_get_item_by_index(index - 1);
  ASSERT_NE(item, 0u);
  auto serials = containedSerials(item);
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<uint32_t>{kKxcSerial, kKxcSecondSerial, kKxfSerial}));
  // The status is read right after the failed open, before another library call can replace it.
  EXPECT_EQ(zorvan_hw_devicelistitem_open_device(item, kOscilloscopeType), 0u);
  EXPECT_EQ(lastStatus(), static_cast<uint32_t>(ZORVAN_HW_STATUS_INVALID_KXCF_COMBINED_DEVICE));
  zorvan_hw_object_close(item);
}

TEST(CabledUsbListing, UncabledInstrumentsStayApart) {
  CabledUsbWorld world;
  world.addKxf("kxf_canonical");
  world.addKxc("device_data_kxc");
  ASSERT_EQ(world.listUntil(2), 2u);
  // One more update with both instruments already listed gives a wrong combination the chance to
  // appear; the count must stay at two.
  zorvan_hw_devicelist_update();
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 2u);
  for (uint32_t serial : {kKxcSerial, kKxfSerial}) {
    const uint32_t member = CabledUsbWorld::itemOf(serial);
    // Without a combination nothing holds the members, so each can be opened alone, the opposite
    // of the cabled case.
    EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(member, kOscilloscopeType)) << serial;
    zorvan_hw_object_close(member);
  }
}

}  // namespace
