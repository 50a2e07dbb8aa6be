/*
 * Tests the list of connected devices: which ones are taken in, in what order, and how additions
 * and removals reach registered callbacks. Simulated devices are plugged and unplugged, and the
 * library's own threads update the list and call back, so the tests wait for a list state or an
 * event count before they compare. A device plugged in while the library runs is listed by itself,
 * while one that was there before needs a rescan. Other tests cover the lifetime of list records
 * and of callback registrations.
 */
#include "usb_test_support.h"

#include <zorvan/usb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

class UsbDeviceList : public UsbSimTest {};

TEST_F(UsbDeviceList, TakesOnlySupportedDevicesInArrivalOrder) {
  start();
  // With the family vendor any product number counts, shown by 0x0001 and 0xFFFF; other vendors
  // need an exact pair. The refused entries are near misses, such as 0x8614 beside 0x8613, or the
  // product 0x8613 under another vendor.
  const struct {
    uint16_t vendorId;
    uint16_t productId;
    bool supported;
  } cases[] = {
    {familyVendorId, 0x0001, true},   {familyVendorId, 0xFFFF, true},
    {0x04B4, 0x8613, true},           {0x04B4, 0x00F3, true},
    {0x15A2, 0x0076, true},           {0x04B4, 0x1004, false},
    {0x04B4, 0x8614, false},          {0x15A2, 0x0077, false},
    {0x1234, 0x8613, false},          {static_cast<uint16_t>(familyVendorId + 1), 0x0001, false},
  };
  std::vector<std::pair<uint16_t, uint16_t>> expected;
  for (const auto& c : cases) {
    plug(c.vendorId, c.productId);
    // A refusal gives no signal to wait for, so the loop goes on; the extra device after the loop
    // marks the point where the refusals are settled.
    if (!c.supported)
      continue;
    expected.emplace_back(c.vendorId, c.productId);
    ASSERT_TRUE(waitForList([&](const auto& items) { return items.size() == expected.size(); }));
  }
  // Hot-plug events arrive in order: once the last device is listed, every
  // earlier one has been judged.
  plug(familyVendorId, 0x4242);
  expected.emplace_back(familyVendorId, 0x4242);
  ASSERT_TRUE(waitForList([](const auto& items) {
    return !items.empty() && items.back().productId == 0x4242;
  }));
  // The rescan finds the same devices again and must neither list them twice nor take in the
  // refused ones.
  zorvan_usb_update_device_list();
  const auto items = listedItems();
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].vendorId, expected[i].first) << i;
    EXPECT_EQ(items[i].productId, expected[i].second) << i;
    if (i > 0) {
      EXPECT_GT(items[i].id, items[i - 1].id);
    }
  }
}

TEST_F(UsbDeviceList, DevicesPresentBeforeInitAppearWithTheFirstRescanOnce) {
  plug(familyVendorId, 1);
  plug(0x04B4, 0x1004);
  plug(0x04B4, 0x8613);
  start();
  // Registered before the rescan, because the added events come from it.
  ListListener listener;
  EXPECT_TRUE(listedItems().empty());
  EXPECT_EQ(zorvan_usb_update_device_list(), ZORVAN_USB_STATUS_SUCCESS);
  // In the order libusb gives, which is not the order of plugging.
  const auto first = listedItems();
  ASSERT_EQ(first.size(), 2u);
  // The sum, 34324, checks both product numbers whichever comes first.
  EXPECT_EQ(first[0].productId + first[1].productId, 1 + 0x8613);
  EXPECT_NE(first[0].productId, first[1].productId);
  EXPECT_EQ(zorvan_usb_update_device_list(), ZORVAN_USB_STATUS_SUCCESS);
  // The items are equal including their ids, so a second rescan does not list a device anew.
  EXPECT_EQ(listedItems(), first);

  ASSERT_TRUE(listener.events.waitForCount(2));
  const auto events = listener.events.values();
  EXPECT_EQ(events[0].kind, ZORVAN_USB_DEVICE_LIST_EVENT_ADDED);
  EXPECT_EQ(events[0].item, first[0]);
  EXPECT_EQ(events[1].item, first[1]);
  // Even for a rescan the callback runs on the library's list thread and not on the thread that
  // asked for it.
  EXPECT_EQ(events[0].thread, "usb-devicelist");
}

TEST_F(UsbDeviceList, RescanNeverRemovesAndUnplugGivesARemovedEvent) {
  start();
  ListListener listener;
  auto device = plug(familyVendorId, 7);
  ASSERT_TRUE(listener.events.waitForCount(1));
  const ListedItem item = listener.events.values()[0].item;
  EXPECT_EQ(listedItems(), std::vector<ListedItem>{item});

  // Fetched while the device is still listed, so that the records can be examined after the
  // unplug. They stay readable until the list is freed below.
  zorvan_usb_device_list_item** records = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(zorvan_usb_get_device_list(&records, &count), ZORVAN_USB_STATUS_SUCCESS);
  ASSERT_EQ(count, 1u);

  unplug(device);
  ASSERT_TRUE(listener.events.waitForCount(2));
  const ListEvent removed = listener.events.values()[1];
  EXPECT_EQ(removed.kind, ZORVAN_USB_DEVICE_LIST_EVENT_REMOVED);
  EXPECT_EQ(removed.item, item);
  EXPECT_TRUE(listedItems().empty());
  // A rescan must not bring the unplugged device back.
  EXPECT_EQ(zorvan_usb_update_device_list(), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_TRUE(listedItems().empty());

  // A record outlives its item: readable, but it no longer opens.
  EXPECT_EQ(records[0]->id, item.id);
  EXPECT_EQ(records[0]->product_id, 7);
  zorvan_usb_device* opened = nullptr;
  EXPECT_EQ(zorvan_usb_open(records[0], [](uint32_t, void*) {}, nullptr, &opened),
            ZORVAN_USB_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(zorvan_usb_free_device_list(records), ZORVAN_USB_STATUS_SUCCESS);
}

// The bus announces plugs faster than the library's listener takes them;
// the listener's socket holds only a few, and none may be lost or end the
// program.
TEST_F(UsbDeviceList, PlugsInQuickSuccessionAreAllListed) {
  start();
  // A constant expression, so the lambda below can use it without capturing it.
  constexpr uint16_t devices = 40;
  for (uint16_t productId = 1; productId <= devices; ++productId)
    plug(familyVendorId, productId);
  ASSERT_TRUE(waitForList([](const auto& items) { return items.size() == devices; }));
  const auto items = listedItems();
  // Product numbers were given out from 1 in plugging order, so index i must hold i + 1; this
  // catches swapped entries as well as lost ones.
  for (uint16_t i = 0; i < devices; ++i)
    EXPECT_EQ(items[i].productId, i + 1) << i;
}

TEST_F(UsbDeviceList, AReplugGetsANewId) {
  start();
  auto first = std::make_shared<Zorvan::Test::UsbSim::SimulatedDevice>(
    Zorvan::Test::UsbSim::DeviceDescription{
      .vendorId = familyVendorId, .productId = 3, .endpoints = {}});
  const ListedItem before = plugListed(first);
  unplug(first);
  // The old item has to be gone first, or it could be mistaken for the new one, which has the same
  // vendor and product.
  ASSERT_TRUE(waitForList([](const auto& items) { return items.empty(); }));
  auto again = std::make_shared<Zorvan::Test::UsbSim::SimulatedDevice>(first->description());
  const ListedItem after = plugListed(again);
  EXPECT_EQ(after.productId, 3);
  EXPECT_GT(after.id, before.id);
}

TEST_F(UsbDeviceList, ListArgumentsAndEmptyList) {
  start();
  zorvan_usb_device_list_item** list = nullptr;
  EXPECT_EQ(zorvan_usb_get_device_list(nullptr, nullptr), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  // The count may be left out because a null pointer ends the list. An empty list is still an
  // allocated array with that one entry and has to be freed.
  ASSERT_EQ(zorvan_usb_get_device_list(&list, nullptr), ZORVAN_USB_STATUS_SUCCESS);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);
  EXPECT_EQ(zorvan_usb_free_device_list(list), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_usb_free_device_list(nullptr), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
}

TEST_F(UsbDeviceList, CallbackIdsCountFromZero) {
  start();
  auto callback = [](int, const zorvan_usb_device_list_item*, void*) {};
  int first = -1, second = -1;
  EXPECT_EQ(zorvan_usb_register_device_list_event_callback(callback, nullptr, &first), 0);
  EXPECT_EQ(zorvan_usb_register_device_list_event_callback(callback, nullptr, &second), 0);
  // When the tests share one process, this requires the numbering to begin again with each start.
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(zorvan_usb_register_device_list_event_callback(nullptr, nullptr, &first),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_register_device_list_event_callback(callback, nullptr, nullptr),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  // An id that was never given out is no error.
  EXPECT_EQ(zorvan_usb_deregister_device_list_event_callback(12345), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_usb_deregister_device_list_event_callback(first), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_usb_deregister_device_list_event_callback(second), ZORVAN_USB_STATUS_SUCCESS);
}

namespace {

// Deregisters itself on its first event.
struct SelfRemover {
  int id = -1;
  Recorder<int> kinds;
  static void callback(int kind, const zorvan_usb_device_list_item*, void* self) {
    auto* remover = static_cast<SelfRemover*>(self);
    remover->kinds.add(kind);
    // This runs on the thread that delivers the events. Waiting here for the running callback to
    // end would wait for itself, so the call has to return at once, unlike one from another
    // thread.
    EXPECT_EQ(zorvan_usb_deregister_device_list_event_callback(remover->id),
              ZORVAN_USB_STATUS_SUCCESS);
  }
};

}  // namespace

TEST_F(UsbDeviceList, ACallbackThatDeregistersItselfGetsNoLaterEvents) {
  start();
  SelfRemover remover;
  ASSERT_EQ(zorvan_usb_register_device_list_event_callback(&SelfRemover::callback, &remover,
                                                           &remover.id),
            ZORVAN_USB_STATUS_SUCCESS);
  ListListener witness;  // registered after: sees every event
  plug(familyVendorId, 1);
  plug(familyVendorId, 2);
  // Relies on callbacks being called in the order of registration: when the witness has its second
  // event, the remover's turn for that event is already past.
  ASSERT_TRUE(witness.events.waitForCount(2));
  EXPECT_EQ(remover.kinds.values(), std::vector<int>{ZORVAN_USB_DEVICE_LIST_EVENT_ADDED});
}

TEST_F(UsbDeviceList, DeregisteringFromAnotherThreadWaitsForTheCallback) {
  start();
  // Holds the event thread inside the callback until the test opens release. calls is atomic
  // because the event thread writes it and the test reads it.
  struct Blocking {
    Gate entered, release;
    std::atomic<int> calls{0};
    static void callback(int, const zorvan_usb_device_list_item*, void* self) {
      auto* b = static_cast<Blocking*>(self);
      ++b->calls;
      b->entered.open();
      b->release.wait();
    }
  } blocking;
  int id = -1;
  ASSERT_EQ(zorvan_usb_register_device_list_event_callback(&Blocking::callback, &blocking, &id),
            ZORVAN_USB_STATUS_SUCCESS);
  plug(familyVendorId, 1);
  // The deregistration must start while the callback is running, or there would be nothing to wait
  // for.
  ASSERT_TRUE(blocking.entered.waitFor(patience));
  auto deregistered = std::async(std::launch::async, [&] {
    return zorvan_usb_deregister_device_list_event_callback(id);
  });
  // Still blocked after 100 ms. release has to be opened before get, since the deregistration
  // cannot finish until the callback returns.
  EXPECT_EQ(deregistered.wait_for(100ms), std::future_status::timeout);
  blocking.release.open();
  EXPECT_EQ(deregistered.get(), ZORVAN_USB_STATUS_SUCCESS);

  ListListener witness;
  plug(familyVendorId, 2);
  ASSERT_TRUE(witness.events.waitForCount(1));
  EXPECT_EQ(blocking.calls, 1);
}

TEST_F(UsbDeviceList, ARecordInACallbackOpensTheDevice) {
  start();
  struct Opener {
    Recorder<int> results;
    static void callback(int kind, const zorvan_usb_device_list_item* item, void* self) {
      if (kind != ZORVAN_USB_DEVICE_LIST_EVENT_ADDED)
        return;
      zorvan_usb_device* device = nullptr;
      const int opened = zorvan_usb_open(item, [](uint32_t, void*) {}, nullptr, &device);
      // Both results go into one number: a failed open with status 3 gives 303, a failed close
      // with status 3 gives 3, and 0 means that both worked.
      const int closed = opened == 0 ? zorvan_usb_close(device) : opened;
      static_cast<Opener*>(self)->results.add(opened * 100 + closed);
    }
  } opener;
  int id = -1;
  ASSERT_EQ(zorvan_usb_register_device_list_event_callback(&Opener::callback, &opener, &id), 0);
  plug(familyVendorId, 9);
  ASSERT_TRUE(opener.results.waitForCount(1));
  EXPECT_EQ(opener.results.values()[0], 0);
  // The registration holds the address of a local object, so it has to end before that object
  // does.
  zorvan_usb_deregister_device_list_event_callback(id);
}

TEST_F(UsbDeviceList, ReinitStartsAWorkingEventThreadAgain) {
  start();
  plug(familyVendorId, 1);
  ASSERT_TRUE(waitForList([](const auto& items) { return items.size() == 1; }));
  EXPECT_TRUE(contains(threadNames(), "usb-libusb"));
  EXPECT_TRUE(contains(threadNames(), "usb-devicelist"));
  stop();
  EXPECT_EQ(zorvan_usb_update_device_list(), ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_FALSE(contains(threadNames(), "usb-libusb"));
  EXPECT_FALSE(contains(threadNames(), "usb-devicelist"));

  start();
  // The first device is still plugged in, but the list starts empty and the new plug brings in
  // just the second. The rescan below finds the first again, which makes two.
  EXPECT_TRUE(listedItems().empty());
  ListListener listener;
  plug(familyVendorId, 3);
  ASSERT_TRUE(listener.events.waitForCount(1));
  EXPECT_EQ(listener.events.values()[0].item.productId, 3);
  zorvan_usb_update_device_list();
  EXPECT_EQ(listedItems().size(), 2u);
}
