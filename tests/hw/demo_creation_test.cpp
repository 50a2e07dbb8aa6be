// Demo instruments through the C interface: the catalogue, creation with
// its serial numbers, names, types and model rules, and the demo test of
// list items.

#include "core/event_loop.h"
#include "core/handle_list.h"
#include "demo/demo_catalogue.h"
#include "devices/abstract_hardware_generator.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "hw/exports_test_support.h"
#include "hw/fake_device_list_item.h"
#include "library/demo_device_creation.h"
#include "library/library_context.h"
#include "list/demo_serial_set.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Creates demo instruments from product ids and follows them through the device list until their
// serial numbers are free again. A creation takes the lowest free number from the context's
// DemoSerialSet, builds the item and hands it to a sink, normally the device list; the number
// returns when the item is destroyed, not when it is removed from the list. The fixture gives each
// of its tests a new context, so numbers start at 1 and the list starts empty. Tests that expect a
// freed number wait for it first.
struct CatalogueRow {
  uint32_t productId;
  std::string name;
  std::string shortName;
};

// In the order of the library's own table, which the first test walks in step with this one. A new
// model has to be inserted at the same position in both.
const CatalogueRow kCatalogue[] = {
    {18, "Pellum PLA", "PLA"},        {13, "Kalvix KXA", "KXA"},
    {15, "Kalvix KXB", "KXB"},        {20, "Kalvix KXB DIFF", "KXBD"},
    {39, "Airvane AVBD", "AVBD"},     {40, "MTR-NDW", "MTR-NDW"},
    {42, "MTR-N", "MTR-N"},           {43, "MTR-ND", "MTR-ND"},
    {22, "Kalvix KXC", "KXC"},        {35, "Airvane AVC", "AVC"},
    {24, "Kalvix KXF", "KXF"},        {25, "Kalvix KXF DIFF", "KXFD"},
    {31, "MTR-PD", "MTR-PD"},         {32, "MTR-QD", "MTR-QD"},
    {37, "MTR-PDW", "MTR-PDW"},       {38, "MTR-QDW", "MTR-QDW"},
    {34, "Airvane AVF", "AVF"},       {36, "Airvane AVF DIFF", "AVFD"},
    {19, "Kalvix KXP", "KXP"},
};

// Reads one of the name functions that fill a caller's buffer. The buffer starts zeroed, so a
// function that writes nothing yields an empty text, which fails the comparison, and not undefined
// bytes.
std::string text(uint32_t (*get)(uint32_t, char*, uint32_t), uint32_t handle) {
  char buffer[64] = {};
  get(handle, buffer, sizeof buffer);
  return buffer;
}

class DemoCreation : public testing::Test {
protected:
  DemoCreation() { zorvan_hw_init(); }
  ~DemoCreation() override { zorvan_hw_fini(); }

  static LibraryContext& context() { return *get_library_context(); }
  static DeviceList& list() { return context().getDeviceList(); }
  // The returned pointer is itself a holder of the item. Keeping it in a variable across a removal
  // would hold back the item's serial number.
  static std::shared_ptr<AbstractDeviceListItem> item(uint32_t serial) {
    return list().getBySerialNumber(serial);
  }

  // A removed item goes with its last holder, which may still be a task of
  // the list's loop on a loaded machine: true once `serial` is the lowest
  // free demo number (bounded wait).
  static bool lowestFreeSerialBecomes(uint32_t serial) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // Taking the lowest number and giving it back at once shows which one is free and leaves the
      // set as it was. For that moment the number is in use, so no creation should run beside this
      // loop.
      const uint32_t lowest = context().getDemoSerialSet().allocate();
      context().getDemoSerialSet().release(lowest);
      if (lowest == serial)
        return true;
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// A plain TEST without the fixture, because the catalogue has to be readable before the library is
// initialised. The first assertion stops the test if an earlier one left the library running.
TEST(DemoCatalogue, ListsTheNineteenModelsWithoutInit) {
  ASSERT_FALSE(zorvan_hw_is_initialized());
  const zorvan_hw_demo_info* info = zorvan_hw_devicelist_get_demo_device_info();
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  ASSERT_NE(info, nullptr);
  for (const CatalogueRow& row : kCatalogue) {
    SCOPED_TRACE(row.productId);
    // ASSERT and not EXPECT: if the library's table is shorter, its closing row with id 0 differs
    // from the expected id and ends the walk before the pointer runs past the table.
    ASSERT_EQ(info->product_id, row.productId);
    EXPECT_EQ(info->name, row.name);
    EXPECT_EQ(info->short_name, row.shortName);
    // OEM model numbers are one text for both names.
    if (row.name == row.shortName) {
      // Both sides are char pointers, so this compares addresses: the two names have to be the
      // same string object, not merely equal text.
      EXPECT_EQ(info->name, info->short_name);
    }
    ++info;
  }
  // After the last model comes a closing row with id 0 and null names, by which a caller finds the
  // end.
  EXPECT_EQ(info->product_id, 0u);
  EXPECT_EQ(info->name, nullptr);
  EXPECT_EQ(info->short_name, nullptr);

  // 24 is a catalogue id, so the refusal can come from nothing but the missing initialisation.
  EXPECT_EQ(zorvan_hw_devicelist_create_demo_device(24), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_FALSE(zorvan_hw_devicelistitem_is_demo(1));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
}

TEST_F(DemoCreation, EveryModelIsListedWithItsNamesTypesAndRules) {
  for (const CatalogueRow& row : kCatalogue) {
    SCOPED_TRACE(row.productId);
    const uint32_t serial = zorvan_hw_devicelist_create_demo_device(row.productId);
    ASSERT_NE(serial, 0u);
    const uint32_t handle = zorvan_hw_devicelist_get_item_by_serial_number(serial);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(zorvan_hw_devicelistitem_is_demo(handle));
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
    EXPECT_EQ(zorvan_hw_devicelistitem_get_product_id(handle), row.productId);
    EXPECT_EQ(text(zorvan_hw_devicelistitem_get_name_shortest, handle), "DI " + row.shortName);
    // These three models have a generator beside the oscilloscope, so their type is both bits
    // combined: 22 gives oscilloscope and generator, 24 the oscilloscope bit alone.
    const bool hasGenerator = row.productId == 13 || row.productId == 22 || row.productId == 35;
    EXPECT_EQ(zorvan_hw_devicelistitem_get_types(handle),
              ZORVAN_HW_DEVICETYPE_OSCILLOSCOPE | (hasGenerator ? ZORVAN_HW_DEVICETYPE_GENERATOR : 0));
    const auto& info = item(serial)->getOscilloscopeHardware()->getInfo();
    EXPECT_EQ(info.evidValue, 2u);
    EXPECT_TRUE(info.isDemo);
    EXPECT_EQ(info.calibrationDate, 0u);
    // The three words are combined with OR, so the result is 0 exactly when each of them is 0.
    EXPECT_EQ(info.fpgaWord1 | info.fpgaWord2 | info.ewarValue, 0u);
    // The OEM rows without a suffix.
    if (row.productId == 40 || row.productId == 42 || row.productId == 43) {
      EXPECT_EQ(text(zorvan_hw_devicelistitem_get_name, handle), "Demo " + row.name);
      EXPECT_EQ(text(zorvan_hw_devicelistitem_get_name_short, handle), "DI " + row.shortName);
    }
    // Closing the handle does not take the item off the list, which is why the count after the
    // loop is still that of the whole catalogue.
    zorvan_hw_object_close(handle);
  }
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), std::size(kCatalogue));

  // For a model with a suffix, the full and the short name carry it and the shortest name drops
  // it.
  const uint32_t kxf = zorvan_hw_devicelist_get_item_by_product_id(24);
  EXPECT_EQ(text(zorvan_hw_devicelistitem_get_name, kxf), "Demo Kalvix KXF-1000QVRTW");
  EXPECT_EQ(text(zorvan_hw_devicelistitem_get_name_short, kxf), "DI KXF-1000QVRTW");
  EXPECT_EQ(text(zorvan_hw_devicelistitem_get_name_shortest, kxf), "DI KXF");
}

TEST_F(DemoCreation, RefusesOtherProductIdsAndKeepsTheStatusOnSuccess) {
  // Chosen around the catalogue's ids: 12 and 44 lie just outside its range of 13 to 43, while 14,
  // 16, 33 and 41 fall into gaps within it.
  for (const uint32_t productId : {0u, 12u, 14u, 16u, 33u, 41u, 44u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(productId);
    EXPECT_EQ(zorvan_hw_devicelist_create_demo_device(productId), 0u);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_PRODUCT_ID);
  }
  // A success leaves the failure before it in place.
  EXPECT_EQ(zorvan_hw_devicelist_create_demo_device(15), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_PRODUCT_ID);
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 1u);
}

TEST_F(DemoCreation, SerialNumbersAreTheLowestFreeAndComeBack) {
  EXPECT_EQ(zorvan_hw_devicelist_create_demo_device(15), 1u);
  EXPECT_EQ(zorvan_hw_devicelist_create_demo_device(15), 2u);
  zorvan_hw_devicelist_remove_device(1, false);
  // Removal from the list does not free the number by itself; without this wait the next creation
  // could get 3.
  ASSERT_TRUE(lowestFreeSerialBecomes(1));
  EXPECT_EQ(zorvan_hw_devicelist_create_demo_device(13), 1u);

  // A forced removal while open: the number returns once every handle of
  // the item is closed, while the open hardware still reports it.
  const uint32_t itemHandle = zorvan_hw_devicelist_get_item_by_serial_number(2);
  const std::shared_ptr<AbstractHardwareOscilloscope> scope = item(2)->openOscilloscope(false);
  ASSERT_TRUE(scope);
  // Without force, a device that is open is not removed and the call reports failure. The forced
  // call after it succeeds and, unlike a creation, writes the success status.
  zorvan_hw_devicelist_remove_device(2, false);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  zorvan_hw_devicelist_remove_device(2, true);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  zorvan_hw_object_close(itemHandle);
  ASSERT_TRUE(lowestFreeSerialBecomes(2));
  EXPECT_EQ(zorvan_hw_devicelist_create_demo_device(24), 2u);
  // The new item and the hardware that is still open now both report serial number 2. Uniqueness
  // holds among the items, not for hardware that outlives its item.
  EXPECT_EQ(scope->getInfo().serialNumber, 2u);

  // Exhaustion: nothing is created, the numbers stay as they were.
  const uint32_t countBefore = zorvan_hw_devicelist_get_count();
  // allocate returns 0 once no number is left, so this loop takes all that remain beside those of
  // the listed items.
  while (context().getDemoSerialSet().allocate() != 0) {
  }
  EXPECT_EQ(zorvan_hw_devicelist_create_demo_device(13), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), countBefore);
  // release returns true because 999 was in use. It is now the one free number, so the next
  // creation has to get it.
  EXPECT_TRUE(context().getDemoSerialSet().release(999));
  EXPECT_EQ(zorvan_hw_devicelist_create_demo_device(13), 999u);

  // A new library context starts at 1 again; the items of the old one,
  // destroyed with it, return nothing to the new pool.
  zorvan_hw_fini();
  zorvan_hw_init();
  EXPECT_EQ(zorvan_hw_devicelist_create_demo_device(19), 1u);
  // Getting 2 here shows that 1 is still taken; a late release by an item of the old context would
  // have made 1 free again.
  EXPECT_EQ(zorvan_hw_devicelist_create_demo_device(19), 2u);
}

TEST_F(DemoCreation, ConcurrentCreationsGetDistinctNumbers) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<std::future<std::vector<uint32_t>>> results;
  for (int thread = 0; thread < kThreads; ++thread)
    results.push_back(std::async(std::launch::async, [] {
      std::vector<uint32_t> serials;
      for (int i = 0; i < kEach; ++i)
        serials.push_back(zorvan_hw_devicelist_create_demo_device(18));
      return serials;
    }));
  std::set<uint32_t> all;
  for (auto& result : results)
    for (const uint32_t serial : result.get())
      all.insert(serial);
  // Twenty different numbers with lowest 1 and highest 20 are exactly 1 to 20, with no duplicate
  // and no gap. A failed creation would add a 0 and fail the check of the lowest.
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), uint32_t{kThreads * kEach});
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), uint32_t{kThreads * kEach});
}

// A creation that fails part way lists nothing and frees its serial
// number exactly once: by itself while the item is unfinished, by the
// item's destruction once the item exists.
TEST_F(DemoCreation, AFailedCreationFreesItsSerialNumberExactlyOnce) {
  // Model 13 has both an oscilloscope and a generator, so a creation can be made to fail at either
  // part. The changes are made to copies, which leaves the catalogue's row intact for the last
  // case and the final creation.
  DemoModel failingScope = *find_demo_model(13);
  failingScope.buildOscilloscopeCapabilities = [](OscilloscopeCapabilities&, const HardwareInfo&) {
    throw std::runtime_error("scope");
  };
  DemoModel failingGenerator = *find_demo_model(13);
  failingGenerator.buildGeneratorCapabilities = [](GeneratorCapabilities&, const HardwareInfo&) {
    throw std::runtime_error("generator");
  };
  DemoSerialSet& serials = context().getDemoSerialSet();
  const DemoItemSink addToList = [](const std::shared_ptr<AbstractDeviceListItem>& item) {
    list().add(item);
  };
  // The list refuses the finished item. A probe connected after the release
  // slot takes the number again as soon as it is free, so that a second
  // release would free the probe's number.
  std::vector<uint32_t> probed;
  const DemoItemSink refuse = [&](const std::shared_ptr<AbstractDeviceListItem>& item) {
    // If the release slot has run, the lowest free number is 1 again and the probe gets it. If the
    // number were still taken, the probe would record 2.
    item->destroyed.connect([&] { probed.push_back(serials.allocate()); });
    throw std::runtime_error("list");
  };
  const struct {
    const char* name;
    const DemoModel& model;
    const DemoItemSink& add;
  } cases[] = {
      {"oscilloscope", failingScope, addToList},
      {"generator", failingGenerator, addToList},
      {"list", *find_demo_model(13), refuse},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.name);
    probed.clear();
    // create_demo_device lets the exception through to its caller, so the test sees the failure
    // itself and not a status.
    EXPECT_THROW(create_demo_device(get_library_context(), failure.model, failure.add),
                 std::runtime_error);
    // The sinks are held by reference, so comparing addresses picks out the case whose item was
    // finished and has the probe connected.
    if (&failure.add == &refuse) {
      EXPECT_EQ(probed, std::vector<uint32_t>{1});
      // The probe still owns number 1 here. release returns true for a number in use, so a second
      // release after the item's destruction would show as false.
      EXPECT_TRUE(serials.release(1)) << "freed again after the item's destruction";
    }
    // A leaked number would make the first call return 2. Both numbers are then given back, so
    // that the next case starts with 1 free as well.
    EXPECT_EQ(serials.allocate(), 1u);
    EXPECT_EQ(serials.allocate(), 2u);
    EXPECT_TRUE(serials.release(1) && serials.release(2));
    EXPECT_EQ(zorvan_hw_devicelist_get_count(), 0u);
  }
  // The same context still works after the three failures: without a sink argument the item goes
  // to the device list and gets number 1.
  EXPECT_EQ(create_demo_device(get_library_context(), *find_demo_model(13)), 1u);
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 1u);
}

TEST_F(DemoCreation, IsDemoTellsDemoItemsFromOthersAndRefusesUnknownHandles) {
  const uint32_t serial = zorvan_hw_devicelist_create_demo_device(15);
  const uint32_t demo = zorvan_hw_devicelist_get_item_by_serial_number(serial);
  auto fake = std::make_shared<FakeDeviceListItem>(FakeItemSpec{HardwareInfo{}, {}, {}, {}, true, {}});
  const uint32_t other = context().getHandleList().add(fake);
  EXPECT_TRUE(zorvan_hw_devicelistitem_is_demo(demo));
  EXPECT_FALSE(zorvan_hw_devicelistitem_is_demo(other));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(demo);
  // The scope's handle is valid, but it names an open oscilloscope and not a list item, so it is
  // refused like the two that were never issued. False alone is therefore ambiguous: for the fake
  // item above it came with success.
  for (const uint32_t handle : {0u, 0xDEADu, scope}) {
    SCOPED_TRACE(handle);
    EXPECT_FALSE(zorvan_hw_devicelistitem_is_demo(handle));
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  }
  zorvan_hw_object_close(scope);
}

TEST_F(DemoCreation, BatteriesTriggerInputAndTheAddedCallback) {
  struct Added {
    std::promise<bool> onLoop;
    uint32_t serial = 0;
  } added;
  zorvan_hw_devicelist_set_callback_device_added(
      [](void* data, uint32_t, uint32_t serialNumber) {
        auto* self = static_cast<Added*>(data);
        // The serial number is stored before the promise is set. The test reads it after waiting
        // on the future, so the write is complete by then and needs no lock.
        self->serial = serialNumber;
        self->onLoop.set_value(get_library_context()->getEventLoop().isLoopThread());
      },
      &added);
  const uint32_t avbd = zorvan_hw_devicelist_create_demo_device(39);
  // Waits until the callback has run and checks that it ran on the event loop's thread, not on the
  // thread that created the device.
  EXPECT_TRUE(added.onLoop.get_future().get());
  EXPECT_EQ(added.serial, avbd);
  // Has to come before the creations below: a further call would set the same promise twice, which
  // throws, and `added` is a local that ends with this test.
  zorvan_hw_devicelist_set_callback_device_added(nullptr, nullptr);

  const auto& scope39 = *item(avbd)->getOscilloscopeHardware();
  EXPECT_TRUE(scope39.hasBattery.load());
  EXPECT_EQ(scope39.batteryCharge.load(), 75);
  EXPECT_TRUE(scope39.batteryCharging.load());
  EXPECT_TRUE(scope39.batteryChargerConnected.load());
  EXPECT_FALSE(item(zorvan_hw_devicelist_create_demo_device(15))->getOscilloscopeHardware()->hasBattery);

  const std::shared_ptr<AbstractHardwareGenerator> avc =
      item(zorvan_hw_devicelist_create_demo_device(35))->openGenerator();
  ASSERT_TRUE(avc);
  EXPECT_TRUE(avc->hasBattery.load());
  EXPECT_EQ(avc->batteryCharge.load(), 75);
  EXPECT_EQ(avc->batteryTimeToFull.load(), 30);
  // While the battery charges there is a time to full, 30, and the time to empty is -1.
  EXPECT_EQ(avc->batteryTimeToEmpty.load(), -1);
  EXPECT_TRUE(avc->batteryCharging.load() && avc->batteryChargerConnected.load());
  EXPECT_FALSE(avc->batteryBroken.load());
  // Model 22 has a generator like 35 but no battery, so the battery belongs to the model and not
  // to demo generators as such.
  EXPECT_FALSE(item(zorvan_hw_devicelist_create_demo_device(22))->openGenerator()->hasBattery);

  // The demo KXA's serial number is far below the real models' threshold.
  const std::shared_ptr<AbstractHardwareGenerator> kxa =
      item(zorvan_hw_devicelist_create_demo_device(13))->openGenerator();
  ASSERT_TRUE(kxa);
  const auto& inputs = kxa->getCapabilities().triggerInputs;
  // Searches the whole list, so neither the position of this input nor the presence of others
  // matters; id and name have to match on the same entry.
  EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [](const TriggerInputDescriptor& input) {
    return input.id == 0x300200 && input.name == "GEN TRIG IN";
  }));
}

}  // namespace
