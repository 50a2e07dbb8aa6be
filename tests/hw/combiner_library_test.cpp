// The library's own combiner, reached through the C interface: a refused
// chain is listed and cannot be opened, and a caller's callback that asks
// for an update from inside a bus walk returns.

#include "hw/exports_test_support.h"
#include "hw/fake_device_list_item.h"
#include "hw/fakes/bench_members.h"
#include "hw/fakes/combining_bus_bench.h"
#include "hw/kxcf_chain.h"
#include "library/library_context.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace Zorvan::Test {
namespace {

using LibraryKind = CabledKXCFMember::Kind;
constexpr uint32_t kRemovedEvent = 1;

class CombinerLibrary : public testing::Test {
protected:
  CombinerLibrary() { zorvan_hw_init(); }
  ~CombinerLibrary() override { zorvan_hw_fini(); }

  void addScopes(const std::vector<LibraryKind>& kinds) {
    DeviceList& list = get_library_context()->getDeviceList();
    DeviceList::UpdateScope bracket(list);
    for (size_t k = 0; k < kinds.size(); ++k) {
      auto scope = std::make_shared<BenchKXCFMember>(kinds[k], static_cast<uint32_t>(100 + k));
      scope->getCombiDetect() = bus.makeDetector(bus.addScope());
      FakeItemSpec spec;
      spec.oscilloscopeHardware = scope;
      list.add(std::make_shared<FakeDeviceListItem>(spec));
    }
  }

  // Declared first: it outlives the library's items, whose detectors use it.
  CombiningBusBench bus;
};

TEST_F(CombinerLibrary, AChainWithKXCAtBothEndsIsListedAndRefusesToOpen) {
  bus.plug(0, 1, 1, 0);
  bus.plug(1, 1, 2, 0);
  addScopes({LibraryKind::KXC, LibraryKind::KXF, LibraryKind::KXC});
  ASSERT_TRUE(eventually([] { return zorvan_hw_devicelist_get_count() == 4; }))
      << "no combined item listed";
  const uint32_t item = zorvan_hw_devicelist_get_item_by_index(3);
  ASSERT_NE(item, 0u);
  // The item has no type: the device-type open reports its stored error,
  // the oscilloscope open the missing type.
  EXPECT_EQ(zorvan_hw_devicelistitem_open_device(item, 1), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_KXCF_COMBINED_DEVICE);
  EXPECT_EQ(zorvan_hw_devicelistitem_open_oscilloscope(item), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
}

std::atomic<int> g_nestedUpdates{0};

void updateOnRemoval(void*, uint32_t event, uint32_t) {
  if (event != kRemovedEvent)
    return;
  zorvan_hw_devicelist_update();
  ++g_nestedUpdates;
}

TEST_F(CombinerLibrary, AnEventCallbackInsideAWalkMayAskForAnUpdate) {
  addScopes({LibraryKind::KXF, LibraryKind::KXF});
  ASSERT_TRUE(eventually([] { return zorvan_hw_devicelist_get_count() == 2; }));
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(100);
  const uint32_t device = zorvan_hw_devicelistitem_open_oscilloscope(item);
  ASSERT_NE(device, 0u);
  g_nestedUpdates = 0;
  zorvan_hw_object_set_event_callback(device, updateOnRemoval, nullptr);
  bus.plug(0, 1, 1, 0);
  auto update = std::async(std::launch::async, [] { zorvan_hw_devicelist_update(); });
  ASSERT_EQ(update.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "update with a callback inside the walk never returned";
  ASSERT_TRUE(eventually([] { return g_nestedUpdates.load() >= 1; }))
      << "the member's device never heard of its removal";
  EXPECT_TRUE(eventually([] { return zorvan_hw_devicelist_get_count() == 3; }));
  EXPECT_FALSE(bus.overlapSeen());
}

}  // namespace
}  // namespace Zorvan::Test
