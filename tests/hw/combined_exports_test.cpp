// The battery and contained-instrument parts of the C interface, on a
// combined item of fake members and on single instruments, through the
// real library's handle list and device list.

#include "combined/device_list_item_combined_oscilloscope.h"
#include "core/handle_list.h"
#include "devices/oscilloscope.h"
#include "hw/exports_test_support.h"
#include "hw/fake_device_list_item.h"
#include "hw/fakes/combined_bench_world.h"
#include "library/library_context.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

namespace Zorvan::Test {
namespace {

// Asks the C interface about batteries and contained instruments and checks each answer together
// with the status it leaves. The fixture lists one combined item of three fake members and one
// single item, opens a device on each, and keeps a handle for all four objects. Tables then run
// the same questions against the combined device, a member named by serial number, the single
// instrument and no handle at all. The status is read right after each call, before another C call
// can replace it.
constexpr int32_t kSuccess = ZORVAN_HW_STATUS_SUCCESS;
constexpr int32_t kNotSupported = ZORVAN_HW_STATUS_NOT_SUPPORTED;
constexpr int32_t kInvalidHandle = ZORVAN_HW_STATUS_INVALID_HANDLE;
constexpr int32_t kNoMember = ZORVAN_HW_STATUS_INVALID_CONTAINED_DEVICE_SERIALNUMBER;
constexpr int32_t kNoItem = ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER;
// 10,000,000 plus the lowest member serial, 200.
constexpr uint32_t kCombinedSerial = 10'000'200;
constexpr uint32_t kSingleSerial = 27182;

// Members 200, 250 and 300 of 4, 2 and 2 channels; 250 has a battery that
// has not told its time to empty, and a name suffix.
class CombinedExports : public testing::Test {
protected:
  CombinedExports() : world({{200, 4, "KXF"}, {250, 2, "KXC"}, {300, 2, "KXC"}}) {
    // The device list and the handle list used below belong to the library context, so this has to
    // come first.
    zorvan_hw_init();
    FakeHardwareOscilloscope& withBattery = *world.members[1];
    withBattery.editInfo().nameSuffix = "-XM";
    withBattery.hasBattery = true;
    withBattery.batteryCharge = 55;
    withBattery.batteryTimeToFull = 1200;
    withBattery.batteryCharging = true;
    withBattery.batteryChargerConnected = true;
    // A date of 0 stands for no calibration date; the table expects not supported for this member.
    world.members[2]->editInfo().calibrationDate = 0;
    combinedItem = std::make_shared<DeviceListItemCombinedOscilloscope>(
        DeviceListItemCombinedOscilloscope::Members(world.members.begin(), world.members.end()),
        makeTestCombination, true);
    const auto combinedHardware = combinedItem->openOscilloscope(false);
    // The combined driver gets battery values of its own, a charge of 80 against the member's 55,
    // so an answer shows which record it was read from.
    combinedHardware->hasBattery = true;
    combinedHardware->batteryCharge = 80;
    combinedHardware->batteryBroken = true;
    singleItem = makeFakeItem(kSingleSerial, 36);
    list().add(combinedItem);
    list().add(singleItem);
    // The device is made on the driver itself and then given a handle, so it and its item have
    // separate handles, which the tests can also mix up on purpose.
    combinedDevice = handleOf(AbstractDevice::create<Oscilloscope>(combinedHardware, false));
    singleDevice = handleOf(
        AbstractDevice::create<Oscilloscope>(singleItem->openOscilloscope(false), false));
    combinedItemHandle = handleOf(combinedItem);
    singleItemHandle = handleOf(singleItem);
  }
  // Runs before the fields are destroyed, so the library lets go of its handles and items while
  // the fake members still exist.
  ~CombinedExports() override { zorvan_hw_fini(); }

  static DeviceList& list() { return get_library_context()->getDeviceList(); }
  // Devices and items go into the same handle list, so a number alone does not tell which of the
  // two it stands for.
  static uint32_t handleOf(const std::shared_ptr<AbstractRefCountObject>& object) {
    return get_library_context()->getHandleList().add(object);
  }

  // Declared first and so destroyed last, after the items that use its members.
  CombinedBenchWorld world;
  std::shared_ptr<DeviceListItemCombinedOscilloscope> combinedItem;
  std::shared_ptr<FakeDeviceListItem> singleItem;
  uint32_t combinedDevice = 0;
  uint32_t singleDevice = 0;
  uint32_t combinedItemHandle = 0;
  uint32_t singleItemHandle = 0;
};

// Each battery question in both forms; the plain form stands for the _ex
// form asked with the device's own serial number.
struct BatteryQuestion {
  const char* name;
  // The C functions return flags and numbers of different types. int64_t holds them all, so one
  // table can expect 1, 1200 or -1.
  std::function<int64_t(uint32_t)> plain;
  std::function<int64_t(uint32_t, uint32_t)> ex;
};

const BatteryQuestion kHas{"has", zorvan_hw_device_has_battery, zorvan_hw_device_has_battery_ex};
const BatteryQuestion kCharge{"charge", zorvan_hw_device_get_battery_charge,
                              zorvan_hw_device_get_battery_charge_ex};
const BatteryQuestion kEmpty{"empty", zorvan_hw_device_get_battery_time_to_empty,
                             zorvan_hw_device_get_battery_time_to_empty_ex};
const BatteryQuestion kFull{"full", zorvan_hw_device_get_battery_time_to_full,
                            zorvan_hw_device_get_battery_time_to_full_ex};
const BatteryQuestion kCharger{"charger", zorvan_hw_device_is_battery_charger_connected,
                               zorvan_hw_device_is_battery_charger_connected_ex};
const BatteryQuestion kCharging{"charging", zorvan_hw_device_is_battery_charging,
                                zorvan_hw_device_is_battery_charging_ex};
const BatteryQuestion kBroken{"broken", zorvan_hw_device_is_battery_broken,
                              zorvan_hw_device_is_battery_broken_ex};

enum class Target { Combined, Single, NoHandle };

struct BatteryCase {
  Target target;
  uint32_t serial;  // 0: the plain form
  // Points at one of the constants above, which live as long as the program.
  const BatteryQuestion* question;
  int64_t expected;
  int32_t expectedStatus;
};

// The plain form and the device's own serial read the driver itself, a member's serial reads that
// member, and 999 is no member. Without an answer, numbers give -1 and flags give 0, so the status
// is needed to tell a real 0 from a failure: charging is 0 with success on the combined driver but
// 0 with not supported on the single one. Having no battery is itself a good answer, so that
// question succeeds where the charge does not.
TEST_F(CombinedExports, BatteryTable) {
  const BatteryCase cases[] = {
      // A single instrument without battery.
      {Target::Single, 0, &kHas, 0, kSuccess},
      {Target::Single, 0, &kCharge, -1, kNotSupported},
      {Target::Single, 0, &kCharging, 0, kNotSupported},
      {Target::Single, kSingleSerial, &kHas, 0, kSuccess},
      {Target::Single, kSingleSerial, &kFull, -1, kNotSupported},
      {Target::Single, 250, &kCharge, -1, kNotSupported},
      // The combined driver's own record.
      {Target::Combined, 0, &kCharge, 80, kSuccess},
      {Target::Combined, 0, &kEmpty, -1, kNotSupported},
      {Target::Combined, 0, &kBroken, 1, kSuccess},
      {Target::Combined, kCombinedSerial, &kCharge, 80, kSuccess},
      {Target::Combined, kCombinedSerial, &kCharging, 0, kSuccess},
      // A member's record: a negative time beside valid flags.
      {Target::Combined, 250, &kHas, 1, kSuccess},
      {Target::Combined, 250, &kCharge, 55, kSuccess},
      {Target::Combined, 250, &kEmpty, -1, kNotSupported},
      {Target::Combined, 250, &kFull, 1200, kSuccess},
      {Target::Combined, 250, &kCharger, 1, kSuccess},
      {Target::Combined, 250, &kCharging, 1, kSuccess},
      {Target::Combined, 250, &kBroken, 0, kSuccess},
      {Target::Combined, 300, &kHas, 0, kSuccess},
      {Target::Combined, 300, &kCharge, -1, kNotSupported},
      {Target::Combined, 999, &kHas, 0, kNoMember},
      {Target::Combined, 999, &kCharge, -1, kNoMember},
      {Target::NoHandle, 0, &kCharge, -1, kInvalidHandle},
      {Target::NoHandle, 250, &kHas, 0, kInvalidHandle},
  };
  for (const BatteryCase& c : cases) {
    // NoHandle becomes 0, which the handle list does not know.
    const uint32_t handle = c.target == Target::Combined ? combinedDevice
                            : c.target == Target::Single ? singleDevice
                                                         : 0;
    // Serial 0 selects the plain form, so a row cannot ask the _ex form about serial 0.
    const int64_t answer =
        c.serial == 0 ? c.question->plain(handle) : c.question->ex(handle, c.serial);
    // The table goes on after a failed row; the question's name and the serial tell the rows
    // apart.
    EXPECT_EQ(answer, c.expected) << c.question->name << " serial " << c.serial;
    EXPECT_EQ(status(), c.expectedStatus) << c.question->name << " serial " << c.serial;
  }
}

TEST_F(CombinedExports, OtherSerialOnASingleDeviceWhoseItemLeftTheList) {
  // A foreign serial number is looked up through the device's own list item. While that is listed,
  // the table gets not supported for serial 250; once it is gone, the item itself cannot be found.
  list().remove(singleItem);
  EXPECT_EQ(zorvan_hw_device_get_battery_charge_ex(singleDevice, 250), -1);
  EXPECT_EQ(status(), kNoItem);
  EXPECT_FALSE(zorvan_hw_device_has_battery_ex(singleDevice, 1));
  EXPECT_EQ(status(), kNoItem);
  // Its own serial number still answers from its driver.
  EXPECT_FALSE(zorvan_hw_device_has_battery_ex(singleDevice, kSingleSerial));
  EXPECT_EQ(status(), kSuccess);
}

TEST_F(CombinedExports, NoLibraryIsReportedBeforeTheHandleIsLookedAt) {
  // Kept to show that even a number that was a good handle gives the library status and not an
  // invalid handle.
  const uint32_t handle = combinedDevice;
  zorvan_hw_fini();
  EXPECT_EQ(zorvan_hw_device_get_battery_charge_ex(handle, 250), -1);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  // Handle 0 would be an invalid handle in a running library, so this status shows that the
  // library is checked first.
  EXPECT_FALSE(zorvan_hw_device_has_battery_ex(0, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(0, nullptr, 0), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  // Starts the library again, so that the shutdown in the fixture's destructor has a start to
  // match.
  zorvan_hw_init();
}

TEST_F(CombinedExports, ContainedSerialNumbers) {
  // Filled with 7, which is no member's serial, so that a written entry can be told from an
  // untouched one.
  std::array<uint32_t, 3> buffer{7, 7, 7};
  // The return value is the number of members, not of entries written: with room for two it gives
  // 3, stores 200 and 250 and leaves the last 7 alone.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(combinedItemHandle,
                                                                  buffer.data(), 2),
            3u);
  EXPECT_EQ(status(), kSuccess);
  EXPECT_EQ(buffer, (std::array<uint32_t, 3>{200, 250, 7}));
  // A null buffer is only counted for, even with a length of 5, so a caller can ask for the size
  // first.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(combinedItemHandle, nullptr, 5),
            3u);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(combinedItemHandle,
                                                                  buffer.data(), 0),
            3u);
  EXPECT_EQ(buffer[0], 200u);
  std::array<uint32_t, 2> untouched{9, 9};
  EXPECT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(singleItemHandle,
                                                                  untouched.data(), 2),
            0u);
  EXPECT_EQ(status(), kNotSupported);
  // A device handle is good in itself but is no list item, so it is refused as an invalid handle
  // and not as unsupported.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(combinedDevice,
                                                                  untouched.data(), 2),
            0u);
  EXPECT_EQ(status(), kInvalidHandle);
  const uint32_t demoItem =
      zorvan_hw_devicelist_get_item_by_serial_number(zorvan_hw_devicelist_create_demo_device(24));
  ASSERT_NE(demoItem, 0u);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_contained_serial_numbers(demoItem, untouched.data(), 2),
            0u);
  EXPECT_EQ(status(), kNotSupported);
  // The kind of item is checked before the serial number: a demo item gives not supported, where a
  // combined item gives no such member for serial 1.
  EXPECT_EQ(zorvan_hw_devicelistitemcombined_get_oscilloscope_channel_count(demoItem, 1), 0u);
  EXPECT_EQ(status(), kNotSupported);
  // Checked once for the refused calls above; none of them may write to the buffer.
  EXPECT_EQ(untouched, (std::array<uint32_t, 2>{9, 9}));
}

struct ContainedCase {
  const char* name;
  bool combined;
  uint32_t serial;
  // One signature for all questions. The number queries take the buffer arguments and ignore them,
  // so names and numbers fit the same table.
  std::function<uint32_t(uint32_t, uint32_t, char*, uint32_t)> call;
  uint32_t bufferLength;
  uint32_t expected;
  int32_t expectedStatus;
  std::string expectedText;  // the buffer afterwards; "?" untouched
};

uint32_t productId(uint32_t item, uint32_t serial, char*, uint32_t) {
  return zorvan_hw_devicelistitemcombined_get_product_id(item, serial);
}
uint32_t calibrationDate(uint32_t item, uint32_t serial, char*, uint32_t) {
  return zorvan_hw_devicelistitemcombined_get_calibration_date(item, serial);
}
uint32_t channelCount(uint32_t item, uint32_t serial, char*, uint32_t) {
  return zorvan_hw_devicelistitemcombined_get_oscilloscope_channel_count(item, serial);
}

TEST_F(CombinedExports, ContainedInstrumentTable) {
  const auto name = zorvan_hw_devicelistitemcombined_get_name;
  const auto shortName = zorvan_hw_devicelistitemcombined_get_name_short;
  const auto shortest = zorvan_hw_devicelistitemcombined_get_name_shortest;
  // Day 14 in the top byte, month 3 in the next and the year 2026 in the low 16 bits, together
  // 0x0E0307EA.
  const uint32_t apiDate = (14u << 24) | (3u << 16) | 2026u;
  // Names return their full length without the closing zero, even when cut short: "Kalvix KXF"
  // gives 10 with a buffer of 4, which then holds "Kal" and the zero. A calibration date asked for
  // a stranger gives not supported, where the other questions give no such member.
  const ContainedCase cases[] = {
      {"product", true, 250, productId, 0, 36, kSuccess, "?"},
      {"product of no member", true, 999, productId, 0, 0, kNoMember, "?"},
      {"product of a single item", false, kSingleSerial, productId, 0, 0, kNotSupported, "?"},
      {"name without suffix", true, 200, name, 32, 10, kSuccess, "Kalvix KXF"},
      {"name in four bytes", true, 200, name, 4, 10, kSuccess, "Kal"},
      {"name with suffix", true, 250, name, 32, 13, kSuccess, "Kalvix KXC-XM"},
      {"short name with suffix", true, 250, shortName, 32, 6, kSuccess, "KXC-XM"},
      {"shortest without suffix", true, 250, shortest, 32, 3, kSuccess, "KXC"},
      {"name only counted", true, 250, name, 0, 13, kSuccess, "?"},
      {"name of no member", true, 999, name, 32, 0, kNoMember, "?"},
      {"name of a single item", false, kSingleSerial, name, 32, 0, kNotSupported, "?"},
      {"calibration date", true, 250, calibrationDate, 0, apiDate, kSuccess, "?"},
      {"calibration date 0", true, 300, calibrationDate, 0, 0, kNotSupported, "?"},
      {"calibration date of no member", true, 999, calibrationDate, 0, 0, kNotSupported, "?"},
      {"channel count", true, 200, channelCount, 0, 4, kSuccess, "?"},
      {"channel count of no member", true, 1, channelCount, 0, 0, kNoMember, "?"},
  };
  for (const ContainedCase& c : cases) {
    std::array<char, 32> buffer;
    // The question marks show whether the call wrote anything. The zero in the last place ends the
    // text, so an untouched buffer reads as 31 of them.
    buffer.fill('?');
    buffer.back() = 0;
    const uint32_t item = c.combined ? combinedItemHandle : singleItemHandle;
    // A length of 0 goes with a null buffer, which covers the call that only counts.
    EXPECT_EQ(c.call(item, c.serial, c.bufferLength ? buffer.data() : nullptr, c.bufferLength),
              c.expected)
        << c.name;
    EXPECT_EQ(status(), c.expectedStatus) << c.name;
    const std::string text(buffer.data());
    if (c.expectedText == "?")
      EXPECT_EQ(text, std::string(31, '?')) << c.name;
    else
      EXPECT_EQ(text, c.expectedText) << c.name;
  }
  // Serial 250 is a real member, so the refusal can only come from the handle.
  EXPECT_EQ(zorvan_hw_devicelistitemcombined_get_product_id(0, 250), 0u);
  EXPECT_EQ(status(), kInvalidHandle);
}

}  // namespace
}  // namespace Zorvan::Test
