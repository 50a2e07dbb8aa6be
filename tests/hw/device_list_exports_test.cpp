/*
 * Checks the C functions for the device list and its items by their return value, the text they
 * write and the status they leave behind. The fixture brings the library up and down around each
 * test, and listed() enters a fake item in both the device list and the handle list, so a test can
 * go straight to the item functions. Where a test also keeps the item pointer, it changes the open
 * state directly and then looks at the result through the handle. The first test runs without the
 * fixture because it needs the library to be down.
 */
#include "core/event_loop.h"
#include "core/event_object.h"
#include "core/handle_list.h"
#include "core/status.h"
#include "hw/exports_test_support.h"
#include "hw/fake_device_list_item.h"
#include "library/library_context.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Tests count items and index from 0, so they rely on starting with an empty list after each
// initialisation.
class DeviceListExports : public testing::Test {
protected:
  DeviceListExports() { zorvan_hw_init(); }
  ~DeviceListExports() override { zorvan_hw_fini(); }

  static LibraryContext& context() { return *get_library_context(); }
  static DeviceList& list() { return context().getDeviceList(); }

  // Lists the item and hands out its handle.
  static uint32_t listed(const std::shared_ptr<AbstractDeviceListItem>& item) {
    // The two entries are independent: taking the item off the device list later leaves the
    // returned handle usable, which the forced removal test relies on.
    list().add(item);
    return context().getHandleList().add(item);
  }

  // For tests that need only the handle. The item lives on through the two lists.
  static uint32_t listed(const FakeItemSpec& spec) {
    return listed(std::make_shared<FakeDeviceListItem>(spec));
  }

  static void drain() {
    std::promise<void> done;
    context().getEventLoop().post([&] { done.set_value(); });
    done.get_future().wait();
  }
};

TEST(DeviceListExportsUninitialised, EveryExportReportsIt) {
  // Also catches an initialisation that an earlier test left without its matching fini.
  ASSERT_FALSE(zorvan_hw_is_initialized());
  // Filled beforehand so that any write by the functions below would show at the end.
  char buffer[8] = "xxxxxxx";
  // Brings all signatures to one form: functions without a result yield 0 through the comma
  // operator, and bool results are widened, so that false compares as 0.
  const std::function<uint32_t()> calls[] = {
      [] { return zorvan_hw_devicelist_get_count(); },
      [] { return zorvan_hw_devicelist_get_item_by_index(0); },
      [] { return zorvan_hw_devicelist_get_item_by_product_id(1); },
      [] { return zorvan_hw_devicelist_get_item_by_serial_number(1); },
      [] { return zorvan_hw_devicelist_remove_device(1, true), 0u; },
      [] { return zorvan_hw_devicelist_remove_unused_devices(), 0u; },
      [] { return zorvan_hw_devicelist_update(), 0u; },
      [] { return uint32_t{zorvan_hw_devicelist_get_usb_hotplug_detect_enabled()}; },
      [] { return uint32_t{zorvan_hw_devicelist_set_usb_hotplug_detect_enabled(true)}; },
      [] { return zorvan_hw_devicelist_set_callback_device_added(nullptr, nullptr), 0u; },
      [] { return zorvan_hw_devicelist_set_callback_device_removed(nullptr, nullptr), 0u; },
      [] { return zorvan_hw_devicelist_set_callback_device_can_open_changed(nullptr, nullptr), 0u; },
      [] { return zorvan_hw_devicelistitem_get_product_id(1); },
      [&] { return zorvan_hw_devicelistitem_get_name(1, buffer, sizeof buffer); },
      [&] { return zorvan_hw_devicelistitem_get_name_short(1, buffer, sizeof buffer); },
      [&] { return zorvan_hw_devicelistitem_get_name_shortest(1, buffer, sizeof buffer); },
      [] { return zorvan_hw_devicelistitem_get_calibration_date(1); },
      [] { return zorvan_hw_devicelistitem_get_serial_number(1); },
      [] { return zorvan_hw_devicelistitem_get_types(1); },
      [] { return uint32_t{zorvan_hw_devicelistitem_can_open(1, kScope)}; },
      [&] { return zorvan_hw_devicelistitem_opened_by(1, kScope, buffer, sizeof buffer); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    // Resets the status before each call, since otherwise the error left by the previous call
    // would satisfy the check for this one.
    set_status(ZORVAN_HW_STATUS_SUCCESS);
    EXPECT_EQ(calls[i](), 0u) << "call " << i;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED) << "call " << i;
  }
  EXPECT_STREQ(buffer, "xxxxxxx");
}

TEST_F(DeviceListExports, LookupsHandOutOneHandlePerItem) {
  // Both items share product id 7, so the lookup by product id has two candidates and must pick
  // the one added first, serial number 100.
  auto first = makeFakeItem(100, 7);
  auto second = makeFakeItem(200, 7);
  list().add(first);
  list().add(second);
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 2u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  const uint32_t byIndex = zorvan_hw_devicelist_get_item_by_index(1);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // The same item gives the same handle again, but the lookup still counts: byIndex now stands for
  // two references and needs two closes.
  EXPECT_EQ(zorvan_hw_devicelist_get_item_by_serial_number(200), byIndex);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  const uint32_t byProductId = zorvan_hw_devicelist_get_item_by_product_id(7);
  EXPECT_NE(byProductId, 0u);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_serial_number(byProductId), 100u);

  // Two lookups of the same item take two closes.
  zorvan_hw_object_close(byIndex);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_serial_number(byIndex), 200u);
  zorvan_hw_object_close(byIndex);
  // After the second close the number no longer names anything, so the result is 0 together with
  // an invalid handle status.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_serial_number(byIndex), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
}

TEST_F(DeviceListExports, FailedLookupsNameWhatWasNotFound) {
  // The item really carries product id 0 and serial number 0, so those two cases show that 0 is
  // refused as a search value and not merely absent from the list. With one item listed, index 1
  // is the first one out of range.
  list().add(makeFakeItem(0, 0));
  struct Case {
    const char* name;
    uint32_t (*lookup)();
    int32_t status;
  };
  const Case cases[] = {
      {"index equal to the count", [] { return zorvan_hw_devicelist_get_item_by_index(1); },
       ZORVAN_HW_STATUS_INVALID_DEVICE_INDEX},
      {"product id 0", [] { return zorvan_hw_devicelist_get_item_by_product_id(0); },
       ZORVAN_HW_STATUS_INVALID_PRODUCT_ID},
      {"unknown product id", [] { return zorvan_hw_devicelist_get_item_by_product_id(9); },
       ZORVAN_HW_STATUS_INVALID_PRODUCT_ID},
      {"serial number 0", [] { return zorvan_hw_devicelist_get_item_by_serial_number(0); },
       ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER},
      {"unknown serial number", [] { return zorvan_hw_devicelist_get_item_by_serial_number(9); },
       ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER},
  };
  // Each failure returns handle 0, and the status tells which kind of key was wrong.
  for (const Case& c : cases) {
    EXPECT_EQ(c.lookup(), 0u) << c.name;
    EXPECT_EQ(status(), c.status) << c.name;
  }
}

TEST_F(DeviceListExports, NamesCarryTheSuffixExceptTheShortest) {
  HardwareInfo info = fakeInfo(1, 3);
  info.nameSuffix = "-S";
  FakeItemSpec spec;
  spec.oscilloscope = info;
  const uint32_t handle = listed(spec);
  char buffer[32];
  // A null buffer of size 0 asks for the length only. "Kalvix KXA" has 10 characters and "-S" adds
  // 2, giving 12 without the terminator.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_name(handle, nullptr, 0), 12u);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_name(handle, buffer, sizeof buffer), 12u);
  EXPECT_STREQ(buffer, "Kalvix KXA-S");
  EXPECT_EQ(zorvan_hw_devicelistitem_get_name_short(handle, buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "KXA-S");
  EXPECT_EQ(zorvan_hw_devicelistitem_get_name_shortest(handle, buffer, sizeof buffer), 3u);
  EXPECT_STREQ(buffer, "KXA");
  // A buffer that ends inside the suffix.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_name_short(handle, buffer, 5), 5u);
  // Five bytes hold four characters and the terminator, so the last letter is lost, while the
  // returned length is still the full 5. A caller can detect the cut because the length is not
  // smaller than the buffer size.
  EXPECT_STREQ(buffer, "KXA-");
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

TEST_F(DeviceListExports, ANameIsCutToTheBufferAndTerminated) {
  HardwareInfo info = fakeInfo(1);
  info.name = "ABCDEFGHIJ";
  FakeItemSpec spec;
  spec.oscilloscope = info;
  const uint32_t handle = listed(spec);
  char buffer[8];
  // The filler makes it visible how far the function writes.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_name(handle, buffer, 5), 10u);
  // Compares six bytes by explicit length, because a plain string comparison would stop at the
  // terminator. Bytes 0 to 3 hold the text, byte 4 the terminator, and byte 5 must still be the
  // filler, since the size passed was 5.
  EXPECT_EQ(std::string(buffer, 6), std::string("ABCD\0x", 6));
}

TEST_F(DeviceListExports, MissingValuesAreNotSupported) {
  FakeItemSpec spec;
  // The hardware exists but its fields keep their defaults, apart from the serial number. This
  // differs from an item without hardware, which ItemErrors covers.
  spec.oscilloscope = HardwareInfo{};
  spec.oscilloscope->serialNumber = 5;
  const uint32_t handle = listed(spec);
  char buffer[4] = "abc";
  const std::function<uint32_t()> calls[] = {
      [&] { return zorvan_hw_devicelistitem_get_product_id(handle); },
      [&] { return zorvan_hw_devicelistitem_get_name(handle, buffer, sizeof buffer); },
      [&] { return zorvan_hw_devicelistitem_get_name_short(handle, buffer, sizeof buffer); },
      [&] { return zorvan_hw_devicelistitem_get_name_shortest(handle, buffer, sizeof buffer); },
      [&] { return zorvan_hw_devicelistitem_get_calibration_date(handle); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(calls[i](), 0u) << "call " << i;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED) << "call " << i;
  }
  // On this failure the buffer is left alone, not even set to an empty string.
  EXPECT_STREQ(buffer, "abc");
}

TEST_F(DeviceListExports, IdentityIsReported) {
  HardwareInfo info = fakeInfo(4711, 42);
  // Stored bytes, least significant first: 1, 2, 3, 4.
  info.calibrationDate = 0x04030201;
  FakeItemSpec spec;
  spec.oscilloscope = info;
  spec.generator = info;
  const uint32_t handle = listed(spec);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_product_id(handle), 42u);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_serial_number(handle), 4711u);
  // Oscilloscope 1 and generator 2 combine to 3.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_types(handle), 3u);
  // Reported bytes, most significant first: 1, 2, 4, 3.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_calibration_date(handle), 0x01020403u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

TEST_F(DeviceListExports, HandlesOfOtherObjectsAreRefused) {
  // This handle is valid but names an object that is not a device list item, so the functions must
  // check the kind of object as well as its existence. 0 and 999 name no object at all.
  const uint32_t other = context().getHandleList().add(std::make_shared<EventObject>());
  char buffer[8];
  for (const uint32_t handle : {other, 0u, 999u}) {
    EXPECT_EQ(zorvan_hw_devicelistitem_get_serial_number(handle), 0u);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
    EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(handle, kScope));
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
    EXPECT_EQ(zorvan_hw_devicelistitem_opened_by(handle, kScope, buffer, sizeof buffer), 0u);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  }
}

// An item without hardware explains its missing values by its set-up error.
struct ErrorCase {
  // The code, followed by a sub code.
  AbstractDeviceListItem::Error error;
  int32_t status;  // SUCCESS: the export's own status for no error
};

class ItemErrors : public DeviceListExports, public testing::WithParamInterface<ErrorCase> {};

// Runs each function on an item that has neither oscilloscope nor generator. When the item holds
// an error, that error becomes the status; with code 0 each function falls back to its own status
// for an empty answer. The return value is 0 or false in both cases, so only the status tells them
// apart.
TEST_P(ItemErrors, ExplainMissingValues) {
  FakeItemSpec spec;
  spec.error = GetParam().error;
  const uint32_t handle = listed(spec);
  const bool noError = GetParam().error.code == 0;
  // Picks the function's own status when the item has no error, and the status from the parameter
  // otherwise.
  const auto expected = [&](int32_t ownStatus) { return noError ? ownStatus : GetParam().status; };
  char buffer[8];

  EXPECT_EQ(zorvan_hw_devicelistitem_get_serial_number(handle), 0u);
  EXPECT_EQ(status(), expected(ZORVAN_HW_STATUS_NOT_SUPPORTED));
  EXPECT_EQ(zorvan_hw_devicelistitem_get_types(handle), 0u);
  // Having no types is a valid answer when there is no error, so the fallback here is success,
  // unlike the serial number above.
  EXPECT_EQ(status(), expected(ZORVAN_HW_STATUS_SUCCESS));
  EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(handle, kGenerator));
  EXPECT_EQ(status(), expected(ZORVAN_HW_STATUS_SUCCESS));
  EXPECT_EQ(zorvan_hw_devicelistitem_opened_by(handle, kScope, buffer, sizeof buffer), 0u);
  // Asking who holds a type the item lacks counts as a bad argument when no error explains the
  // lack.
  EXPECT_EQ(status(), expected(ZORVAN_HW_STATUS_INVALID_VALUE));
  // Missing names are never explained by the error.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_name(handle, buffer, sizeof buffer), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

// Code 4 is the one shown with two sub codes: 7 gives the general initialisation status, while
// 10005 is passed on negated as -10005. The remaining codes each have a fixed status.
INSTANTIATE_TEST_SUITE_P(
    DeviceListExports, ItemErrors,
    testing::Values(ErrorCase{{0, 0}, ZORVAN_HW_STATUS_SUCCESS},
                    ErrorCase{{1, 0}, ZORVAN_HW_STATUS_INVALID_FIRMWARE},
                    ErrorCase{{2, 0}, ZORVAN_HW_STATUS_INVALID_EEPROM},
                    ErrorCase{{3, 0}, ZORVAN_HW_STATUS_INVALID_KXCF_COMBINED_DEVICE},
                    ErrorCase{{4, 7}, ZORVAN_HW_STATUS_INITIALIZATION_FAILED},
                    ErrorCase{{4, 10005}, -10005},
                    ErrorCase{{5, 0}, ZORVAN_HW_STATUS_UNSUCCESSFUL}));

TEST_F(DeviceListExports, CanOpenFollowsTheOpenState) {
  auto item = makeFakeItem(1);
  const uint32_t handle = listed(item);
  // The argument must be exactly one known type, 1 or 2. These values are no type, both types at
  // once, and two bits that stand for no type.
  for (const uint32_t invalid : {0u, 3u, 4u, 0x80000000u}) {
    EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(handle, invalid)) << invalid;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_DEVICE_TYPE) << invalid;
  }
  // The item has no generator. That is an ordinary "no" and leaves success, unlike the invalid
  // types above.
  EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(handle, kGenerator));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(handle, kScope));
  // The returned hardware pointer is dropped at once, yet the item stays open: the state ends with
  // oscilloscopeClosed(), not with the release of the pointer.
  ASSERT_TRUE(item->openOscilloscope(false));
  EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(handle, kScope));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

TEST_F(DeviceListExports, OpenedByNamesTheHolder) {
  auto item = makeFakeItem(1, 0, true);
  const uint32_t handle = listed(item);
  char buffer[16];
  // The filler shows that a type nobody holds still writes an empty string, in contrast to the
  // name functions, which leave the buffer alone when they have nothing to report.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(zorvan_hw_devicelistitem_opened_by(handle, kScope, buffer, sizeof buffer), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_STREQ(buffer, "");
  ASSERT_TRUE(item->openOscilloscope(false));
  EXPECT_EQ(zorvan_hw_devicelistitem_opened_by(handle, kScope, buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "Local");
  EXPECT_EQ(zorvan_hw_devicelistitem_opened_by(handle, kScope, nullptr, 0), 5u);
  // An empty holder name is reported as "Unknown", 7 characters, so that an open type cannot be
  // mistaken for a closed one.
  item->markOpened(DeviceType::Generator, "");
  EXPECT_EQ(zorvan_hw_devicelistitem_opened_by(handle, kGenerator, buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, "Unknown");
  // The mask 3 is refused although the item has both types, because each could have a different
  // holder.
  EXPECT_EQ(zorvan_hw_devicelistitem_opened_by(handle, 3, buffer, sizeof buffer), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_DEVICE_TYPE);
}

TEST_F(DeviceListExports, RemovingAnOpenItemNeedsForce) {
  auto item = makeFakeItem(1);
  const uint32_t handle = listed(item);
  ASSERT_TRUE(item->openOscilloscope(false));
  // Without force an open item is refused and stays listed.
  zorvan_hw_devicelist_remove_device(1, false);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 1u);
  zorvan_hw_devicelist_remove_device(1, true);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 0u);
  // The handle still names the item, which is still open.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_serial_number(handle), 1u);
  EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(handle, kScope));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

TEST_F(DeviceListExports, OnlyRemovableListedItemsCanBeRemoved) {
  // The last argument makes the item not removable. Force overrides only the open state, so even a
  // forced removal is refused.
  listed(makeFakeItem(1, 0, false, false));
  zorvan_hw_devicelist_remove_device(1, true);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  zorvan_hw_devicelist_remove_device(2, true);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER);
  // Serial number 0 is reported like one that is not listed.
  zorvan_hw_devicelist_remove_device(0, true);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER);
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 1u);
}

TEST_F(DeviceListExports, RemoveUnusedKeepsOpenItems) {
  auto open = makeFakeItem(2);
  // This item also has a handle in the handle list, yet it is removed as unused: only an open type
  // keeps an item listed.
  listed(makeFakeItem(1));
  listed(open);
  ASSERT_TRUE(open->openOscilloscope(false));
  zorvan_hw_devicelist_remove_unused_devices();
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 1u);
  // With the first item gone, the open one has moved to index 0.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_serial_number(zorvan_hw_devicelist_get_item_by_index(0)),
            2u);
}

TEST_F(DeviceListExports, HotplugFlagReturnsWhatItStored) {
  // Detection is off after initialisation.
  EXPECT_FALSE(zorvan_hw_devicelist_get_usb_hotplug_detect_enabled());
  EXPECT_TRUE(zorvan_hw_devicelist_set_usb_hotplug_detect_enabled(true));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_TRUE(zorvan_hw_devicelist_get_usb_hotplug_detect_enabled());
  // The result is the flag as stored, so false here reports the new setting and not a failure.
  EXPECT_FALSE(zorvan_hw_devicelist_set_usb_hotplug_detect_enabled(false));
  EXPECT_FALSE(zorvan_hw_devicelist_get_usb_hotplug_detect_enabled());
}

TEST_F(DeviceListExports, UpdateWithNothingToWaitForReturnsAtOnceAndRestoresTheFlag) {
  // Both settings are tried, because an update that always left the flag off, or always on, would
  // pass with just one of them.
  for (const bool enabled : {false, true}) {
    zorvan_hw_devicelist_set_usb_hotplug_detect_enabled(enabled);
    const auto start = std::chrono::steady_clock::now();
    zorvan_hw_devicelist_update();
    // A server wait would take at least a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
    EXPECT_EQ(zorvan_hw_devicelist_get_usb_hotplug_detect_enabled(), enabled);
  }
  // Every bracket the update opened is closed: a later addition is announced.
  std::promise<uint32_t> added;
  // Declared after the promise so that it disconnects before the promise is destroyed.
  boost::signals2::scoped_connection connection = list().deviceAdded.connect(
      [&](const std::shared_ptr<const AbstractDeviceListItem>& item) {
        added.set_value(item->getSerialNumber());
      });
  list().add(makeFakeItem(9));
  // Blocks until the addition is announced. If the announcement were still held back, the test
  // would hang here instead of failing.
  EXPECT_EQ(added.get_future().get(), 9u);
}

}  // namespace
