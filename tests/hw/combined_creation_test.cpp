// Joining open oscilloscopes into a combined device through the C
// interface: which scopes are taken, what is refused before anything
// changes, and what the members and their items become.

#include "combined/device_list_item_combined_oscilloscope.h"
#include "core/handle_list.h"
#include "hw/exports_test_support.h"
#include "hw/fake_device_list_item.h"
#include "hw/fakes/bench_members.h"
#include "hw/fakes/wireless_bench.h"
#include "library/library_context.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace Zorvan::Test {
namespace {

using namespace std::chrono_literals;

// Drives the joining of open scopes through the C interface and checks both the accepted and the
// refused cases. The fixture wraps fake hardware in list items, puts them on the library's device
// list and opens them by handle, so items, itemHandles and scopes share one index. A test passes
// the scope handles to the create call and reads status() straight afterwards, since a later C
// call can replace it. When the members are taken, their handles die later on the library's loop,
// so that is polled for; after a refusal the handles must still answer.
constexpr int32_t kInvalidValue = ZORVAN_HW_STATUS_INVALID_VALUE;
constexpr int32_t kWrongHandle = ZORVAN_HW_STATUS_INVALID_HANDLE;
constexpr int32_t kNoModule = ZORVAN_HW_STATUS_WIRELESSTRIGGERMODULENOTCONNECTED;
constexpr int32_t kMixedModules = ZORVAN_HW_STATUS_WIRELESSTRIGGER_INVALID_MODULE_CONFIGURATION;

// Members with modelled wireless modules, each listed through an item of
// its own and opened by the caller.
class CombinedCreation : public testing::Test {
protected:
  CombinedCreation() { zorvan_hw_init(); }
  // The destructor body runs before the fields are destroyed, so the library shuts down while the
  // bench and the items still exist.
  ~CombinedCreation() override { zorvan_hw_fini(); }

  static DeviceList& list() { return get_library_context()->getDeviceList(); }

  // Call this once and before the other add helpers. A second call would replace the bench, and
  // moduleRequests(k) matches scopes[k] only while the wireless members come first.
  void addMembers(const std::vector<WirelessMemberSpec>& specs) {
    bench = std::make_unique<WirelessBench>(specs);
    for (const auto& member : bench->members) {
      FakeItemSpec spec;
      spec.oscilloscopeHardware = member->scope;
      auto item = std::make_shared<FakeDeviceListItem>(spec);
      list().add(item);
      items.push_back(item);
      // The C interface works on handles, so the item goes into the handle list as well. This
      // handle outlives the opened scope and lets canOpen ask about the item later.
      itemHandles.push_back(get_library_context()->getHandleList().add(item));
      scopes.push_back(zorvan_hw_devicelistitem_open_oscilloscope(itemHandles.back()));
    }
  }
  // A scope outside the wireless family (product 13), opened the same way.
  uint32_t addOtherScope(uint32_t serial) {
    auto item = makeFakeItem(serial, 13);
    list().add(item);
    items.push_back(item);
    itemHandles.push_back(get_library_context()->getHandleList().add(item));
    // Unlike addMembers, this leaves scopes alone and returns the handle. The caller pushes it,
    // which keeps scopes and itemHandles in step.
    return zorvan_hw_devicelistitem_open_oscilloscope(itemHandles.back());
  }
  // A scope of the cabled KXA/KXB family, opened the same way.
  uint32_t addKxabScope(CabledKXABMember::Kind kind, uint32_t serial) {
    FakeItemSpec spec;
    spec.oscilloscopeHardware = std::make_shared<BenchKXABMember>(kind, serial);
    auto item = std::make_shared<FakeDeviceListItem>(spec);
    list().add(item);
    items.push_back(item);
    itemHandles.push_back(get_library_context()->getHandleList().add(item));
    return zorvan_hw_devicelistitem_open_oscilloscope(itemHandles.back());
  }
  // Asks for the serial number only for the status the call leaves behind. It overwrites the last
  // status, so check the status of the call under test first.
  static bool valid(uint32_t scope) {
    zorvan_hw_device_get_serial_number(scope);
    return status() == ZORVAN_HW_STATUS_SUCCESS;
  }
  // The handle list drops removed handles on the library's loop.
  static bool becomesInvalid(uint32_t scope) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (valid(scope)) {
      // The deadline is looked at only while the handle still answers, so a handle that has died
      // ends the loop through the status check below, however late it is noticed.
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(5ms);
    }
    // The failed query inside valid() left this status. Any failure other than an invalid handle
    // counts as a wrong outcome.
    return status() == kWrongHandle;
  }
  bool canOpen(size_t k) const {
    return zorvan_hw_devicelistitem_can_open(itemHandles[k], kScope);
  }
  // Counts the requests that reached the modelled module of member k. Zero shows that a call gave
  // up before it talked to that module.
  size_t moduleRequests(size_t k) const { return bench->members[k]->module->requests().size(); }
  // An item of another type gives an empty pointer, so tests assert the result before they look
  // inside.
  std::shared_ptr<DeviceListItemCombinedOscilloscope> combinedItem(uint32_t serial) const {
    return std::dynamic_pointer_cast<DeviceListItemCombinedOscilloscope>(
        list().getBySerialNumber(serial));
  }

  // Stays null in tests that add only cabled or demo scopes, so moduleRequests must not be used
  // there.
  std::unique_ptr<WirelessBench> bench;
  std::vector<std::shared_ptr<AbstractDeviceListItem>> items;
  std::vector<uint32_t> itemHandles;
  std::vector<uint32_t> scopes;
};

TEST_F(CombinedCreation, WirelessScopesBecomeOneListedItem) {
  // The higher serial number comes first, so that the sorting checked at the end is visible.
  addMembers({{1002}, {1001}});
  // Counted after the members were listed. One more afterwards means that their own items stay on
  // the list beside the combined one.
  const size_t before = list().getCount();
  const uint32_t serial = zorvan_hw_devicelist_create_combined_device(scopes.data(), 2);
  // The combined serial number is 10,000,000 plus the lowest member serial: 10,000,000 + 1001 =
  // 10,001,001, although 1002 was passed first.
  ASSERT_EQ(serial, 10'001'001u) << zorvan_hw_get_last_status_str();
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(list().getCount(), before + 1);
  for (const uint32_t scope : scopes)
    EXPECT_TRUE(becomesInvalid(scope));
  // The member items are still listed, but they cannot be opened while the combined item holds
  // their hardware.
  EXPECT_FALSE(canOpen(0));
  EXPECT_FALSE(canOpen(1));
  const auto item = combinedItem(serial);
  ASSERT_TRUE(item);
  ASSERT_EQ(item->getItems().size(), 2u);
  // Ascending serial numbers, whatever the order of the handles.
  EXPECT_EQ(item->getItems()[0]->getInfo().serialNumber, 1001u);
  EXPECT_EQ(item->getItems()[1]->getInfo().serialNumber, 1002u);
}

TEST_F(CombinedCreation, RemovingTheCombinedItemFreesTheMembers) {
  addMembers({{1001}, {1002}});
  const uint32_t serial = zorvan_hw_devicelist_create_combined_device(scopes.data(), 2);
  ASSERT_NE(serial, 0u);
  for (const uint32_t scope : scopes)
    ASSERT_TRUE(becomesInvalid(scope));
  ASSERT_FALSE(canOpen(0));
  zorvan_hw_devicelist_remove_device(serial, true);
  ASSERT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The members may come free some time after the removal has returned, so both are polled. On a
  // timeout the loop just ends, and the expectations below show which member is still held.
  while (!(canOpen(0) && canOpen(1)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(canOpen(0));
  EXPECT_TRUE(canOpen(1));
}

TEST_F(CombinedCreation, CreateAndOpenOpensTheCombinedHardwareLocally) {
  addMembers({{1001}, {1002}});
  // This form returns a handle to the opened device, where the plain create call returns a serial
  // number.
  const uint32_t combined =
      zorvan_hw_devicelist_create_and_open_combined_device(scopes.data(), 2);
  ASSERT_NE(combined, 0u) << zorvan_hw_get_last_status_str();
  EXPECT_EQ(zorvan_hw_device_get_serial_number(combined), 10'001'001u);
  // The channels of both members are counted together.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_channel_count(combined), 4u);
  const uint32_t itemHandle = zorvan_hw_devicelist_get_item_by_serial_number(10'001'001);
  // Zeroed, so that a call that writes nothing leaves an empty string and the comparison below
  // fails.
  char openedBy[32] = {};
  zorvan_hw_devicelistitem_opened_by(itemHandle, kScope, openedBy, sizeof openedBy);
  EXPECT_STREQ(openedBy, "Local");
  zorvan_hw_object_close(combined);
}

TEST_F(CombinedCreation, MixedFamiliesAreRefusedAndTheHandlesStay) {
  addMembers({{1001}});
  scopes.push_back(addOtherScope(2001));
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(scopes.data(), 2), 0u);
  EXPECT_EQ(status(), kWrongHandle);
  // Handles are dropped on the library's loop, so one dropped by mistake could still answer right
  // after the call. The pause gives such a removal time to show.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(valid(scopes[0]));
  EXPECT_TRUE(valid(scopes[1]));
  // The families are compared before any module is read, so even the good wireless scope was not
  // asked anything.
  EXPECT_EQ(moduleRequests(0), 0u);
}

TEST_F(CombinedCreation, TooFewHandlesAreInvalidValues) {
  addMembers({{1001}, {1002}});
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(scopes.data(), 1), 0u);
  EXPECT_EQ(status(), kInvalidValue);
  // The count of 2 is acceptable here, so it is the null pointer that is refused.
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(nullptr, 2), 0u);
  EXPECT_EQ(status(), kInvalidValue);
  EXPECT_EQ(zorvan_hw_devicelist_create_and_open_combined_device(nullptr, 2), 0u);
  EXPECT_EQ(status(), kInvalidValue);
}

TEST_F(CombinedCreation, ZeroHandleStopsTheLoop) {
  addMembers({{1001}, {1002}});
  // The zero sits between two good handles, so the call cannot pass by looking at the first or the
  // last one only.
  const std::vector<uint32_t> handles{scopes[0], 0, scopes[1]};
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(handles.data(), 3), 0u);
  EXPECT_EQ(status(), kWrongHandle);
  EXPECT_TRUE(valid(scopes[0]));
  // All handles are resolved before the first module is read: scopes[0] is good, yet its module
  // saw no request.
  EXPECT_EQ(moduleRequests(0), 0u);
}

TEST_F(CombinedCreation, MissingModuleNamesTheScopeAndReadsNoFurther) {
  addMembers({{1001}, {1002}, {1003}});
  // Only the middle of three members loses its module identity, so the test can tell what was read
  // before it from what would come after.
  bench->members[1]->module->setIdentification(1, 1);
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(scopes.data(), 3), 0u);
  EXPECT_EQ(status(), kNoModule);
  EXPECT_STREQ(zorvan_hw_get_last_status_str(), "Wireless trigger module not found in KXC(1002)");
  // Modules are read one by one and the first failure ends the reading: member 0 was asked, member
  // 2 was not.
  EXPECT_GT(moduleRequests(0), 0u);
  EXPECT_EQ(moduleRequests(2), 0u);
  EXPECT_TRUE(valid(scopes[0]));
  EXPECT_TRUE(valid(scopes[1]));
}

TEST_F(CombinedCreation, ModulesOfDifferentBandsAreRefused) {
  addMembers({{1001}, {1002}});
  // Only the second member's band changes. Both modules are still found, so the refusal comes from
  // the difference and has a status of its own.
  bench->members[1]->module->setBandByte(0);
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(scopes.data(), 2), 0u);
  EXPECT_EQ(status(), kMixedModules);
  EXPECT_TRUE(valid(scopes[0]));
}

TEST_F(CombinedCreation, OneScopeTwiceIsRefusedBeforeAnythingChanges) {
  addMembers({{1001}, {1002}});
  // The repeated handle is not next to its twin, so comparing neighbours would miss it. Three
  // handles also pass the check for too few.
  const std::vector<uint32_t> handles{scopes[0], scopes[1], scopes[0]};
  const size_t before = list().getCount();
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(handles.data(), 3), 0u);
  // Each handle is good by itself, so the status is an invalid value and not an invalid handle.
  EXPECT_EQ(status(), kInvalidValue);
  EXPECT_EQ(list().getCount(), before);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(valid(scopes[0]));
  EXPECT_TRUE(valid(scopes[1]));
  EXPECT_EQ(moduleRequests(0), 0u);
}

TEST_F(CombinedCreation, HardwareThatCannotBeBuiltIsNotListedAndFreesTheMembers) {
  // The combined serial number would pass 32 bits.
  addMembers({{4'290'000'001}, {4'290'000'002}});
  // The lowest serial plus 10,000,000 is 4,300,000,001, above the 32-bit limit of 4,294,967,295.
  const size_t before = list().getCount();
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(scopes.data(), 2), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(list().getCount(), before);
  // Unlike the refusals above, this failure comes after the members were taken. The caller's
  // handles are gone although no combined item exists, and the scopes have to be opened again
  // through their items.
  for (const uint32_t scope : scopes)
    EXPECT_TRUE(becomesInvalid(scope));
  EXPECT_TRUE(canOpen(0));
  EXPECT_TRUE(canOpen(1));
  // The vector still holds the dead handles, so this second try fails on the handles and never
  // gets to the serial number.
  EXPECT_EQ(zorvan_hw_devicelist_create_and_open_combined_device(scopes.data(), 2), 0u);
  EXPECT_EQ(status(), kWrongHandle);
}

// A demo's short name carries its "DI " prefix; the suffix is left out.
TEST_F(CombinedCreation, DemoKxfScopesHaveNoModule) {
  std::vector<uint32_t> demoScopes;
  // The library picks the demo serial numbers, so they are kept for the message expected below.
  std::vector<uint32_t> serials;
  for (int k = 0; k < 2; ++k) {
    const uint32_t serial = zorvan_hw_devicelist_create_demo_device(24);
    ASSERT_NE(serial, 0u);
    serials.push_back(serial);
    const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
    demoScopes.push_back(zorvan_hw_devicelistitem_open_oscilloscope(item));
  }
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(demoScopes.data(), 2), 0u);
  // Demo KXF scopes pass the family check and fail only at the module, so the message names the
  // first of them.
  EXPECT_EQ(status(), kNoModule);
  EXPECT_EQ(std::string(zorvan_hw_get_last_status_str()),
            "Wireless trigger module not found in DI KXF(" + std::to_string(serials[0]) + ")");
  EXPECT_TRUE(valid(demoScopes[0]));
  EXPECT_TRUE(valid(demoScopes[1]));
}

TEST_F(CombinedCreation, CabledKxaAndKxbScopesBecomeOneListedItem) {
  // The KXB has the higher serial and goes in first. The KXA must still come out as item 0, as the
  // order follows the serial number and not the kind.
  scopes.push_back(addKxabScope(CabledKXABMember::Kind::KXB, 3002));
  scopes.push_back(addKxabScope(CabledKXABMember::Kind::KXA, 3001));
  const uint32_t serial = zorvan_hw_devicelist_create_combined_device(scopes.data(), 2);
  ASSERT_EQ(serial, 10'003'001u) << zorvan_hw_get_last_status_str();
  for (const uint32_t scope : scopes)
    EXPECT_TRUE(becomesInvalid(scope));
  EXPECT_FALSE(canOpen(0));
  EXPECT_FALSE(canOpen(1));
  const auto item = combinedItem(serial);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->getItems()[0]->getInfo().serialNumber, 3001u);
}

TEST_F(CombinedCreation, CabledKxbScopesOpenAsTheCombinedHardware) {
  scopes.push_back(addKxabScope(CabledKXABMember::Kind::KXB, 3001));
  scopes.push_back(addKxabScope(CabledKXABMember::Kind::KXB, 3002));
  const uint32_t combined =
      zorvan_hw_devicelist_create_and_open_combined_device(scopes.data(), 2);
  ASSERT_NE(combined, 0u) << zorvan_hw_get_last_status_str();
  EXPECT_EQ(zorvan_hw_device_get_serial_number(combined), 10'003'001u);
  const uint32_t itemHandle = zorvan_hw_devicelist_get_item_by_serial_number(10'003'001);
  char openedBy[32] = {};
  zorvan_hw_devicelistitem_opened_by(itemHandle, kScope, openedBy, sizeof openedBy);
  EXPECT_STREQ(openedBy, "Local");
  zorvan_hw_object_close(combined);
}

// Either scope could be combined with its own family; it is the pair that is refused, by the same
// status as an unusable handle.
TEST_F(CombinedCreation, CabledKxaWithAWirelessScopeIsRefused) {
  addMembers({{1001}});
  scopes.push_back(addKxabScope(CabledKXABMember::Kind::KXA, 3001));
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(scopes.data(), 2), 0u);
  EXPECT_EQ(status(), kWrongHandle);
  EXPECT_TRUE(valid(scopes[0]));
  EXPECT_TRUE(valid(scopes[1]));
}

TEST_F(CombinedCreation, DemoKxaScopesAreNotCombinedHere) {
  std::vector<uint32_t> demoScopes;
  for (int k = 0; k < 2; ++k) {
    const uint32_t serial = zorvan_hw_devicelist_create_demo_device(13);
    ASSERT_NE(serial, 0u);
    const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
    demoScopes.push_back(zorvan_hw_devicelistitem_open_oscilloscope(item));
  }
  EXPECT_EQ(zorvan_hw_devicelist_create_combined_device(demoScopes.data(), 2), 0u);
  // Modelled cabled KXA scopes are accepted above, but demo ones already fail as handles, before
  // the module status that demo KXF scopes get.
  EXPECT_EQ(status(), kWrongHandle);
  EXPECT_TRUE(valid(demoScopes[0]));
}

}  // namespace
}  // namespace Zorvan::Test
