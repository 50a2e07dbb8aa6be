/*
 * Answers the C interface's battery queries from the values a driver keeps in its hardware object.
 * Each export names a rule, which reads one value and may decline to answer, and a route to the
 * hardware: the handle's own device, or, in the _ex calls, the device or combined member with a
 * given serial number. Both routes end in the same step, which turns a declined answer into a
 * status and the export's fallback.
 */
#include "api/call.h"
#include "api/contained_hardware.h"
#include "devices/abstract_device.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

#include <optional>

using namespace Zorvan;

namespace {

using ConstDevice = const AbstractDevice;

// One question to a driver's battery record: the answer, or none when the
// driver has no battery or no value to give.
template <typename Result>
using BatteryRule = std::optional<Result> (*)(const AbstractHardware&);

template <typename Result>
Result apply_rule(const AbstractHardware& hardware, Result fallback, BatteryRule<Result> rule) {
  // An empty optional, not a false or zero value, marks a missing answer, so a charge of 0 comes
  // back as a real reading with the status left alone.
  const std::optional<Result> answer = rule(hardware);
  if (!answer) {
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return fallback;
  }
  return *answer;
}

// The device's own driver; the share taken keeps it for the call.
template <typename Result>
Result ask_device(uint32_t handle, Result fallback, BatteryRule<Result> rule) noexcept {
  return with_object<ConstDevice>(handle, fallback, [&](ConstDevice& device) {
    const std::shared_ptr<AbstractHardware> hardware = device.getHardware();
    return apply_rule(*hardware, fallback, rule);
  });
}

// The device's own driver for its own serial number; otherwise the member
// of a combined device that has that serial number.
template <typename Result>
Result ask_serial(uint32_t handle, uint32_t serialNumber, Result fallback,
                  BatteryRule<Result> rule) noexcept {
  return with_object<ConstDevice>(
      handle, fallback, [&](LibraryContext& context, ConstDevice& device) -> Result {
        // The device's own serial number is settled first, so this case needs no search of the
        // device list.
        if (serialNumber == device.getSerialNumber()) {
          const std::shared_ptr<AbstractHardware> hardware = device.getHardware();
          return apply_rule(*hardware, fallback, rule);
        }
        // The search uses the serial number of the opened device, not the requested one: the list
        // supplies the combined item, and the member is then looked up inside it.
        const std::shared_ptr<AbstractDeviceListItem> item =
            context.getDeviceList().getBySerialNumber(device.getSerialNumber());
        if (!item) {
          set_status(ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER);
          return fallback;
        }
        const std::shared_ptr<AbstractHardwareOscilloscope> member =
            get_contained_hardware(get_combined_item(item.get()), serialNumber);
        // No status is set here, so the one in force after the lookup is what the caller sees.
        if (!member)
          return fallback;
        return apply_rule(*member, fallback, rule);
      });
}

std::optional<bool> has_battery(const AbstractHardware& hardware) {
  // This rule always has an answer: a driver without a battery gives false, not the unsupported
  // status the other rules lead to.
  return hardware.hasBattery.load();
}

// A negative value is one the instrument has not reported.
template <typename T>
std::optional<T> reported(const AbstractHardware& hardware, T value) {
  // Zero passes as a valid value; only negatives are refused. The value was loaded once by the
  // caller, so the one tested is the one returned.
  if (!hardware.hasBattery.load() || value < 0)
    return std::nullopt;
  return value;
}

// A bool has no spare value to mean "not reported", so only a missing battery withholds the
// answer.
std::optional<bool> flag(const AbstractHardware& hardware, bool value) {
  if (!hardware.hasBattery.load())
    return std::nullopt;
  return value;
}

std::optional<int8_t> charge(const AbstractHardware& hardware) {
  return reported(hardware, hardware.batteryCharge.load());
}

std::optional<int32_t> time_to_empty(const AbstractHardware& hardware) {
  return reported(hardware, hardware.batteryTimeToEmpty.load());
}

std::optional<int32_t> time_to_full(const AbstractHardware& hardware) {
  return reported(hardware, hardware.batteryTimeToFull.load());
}

std::optional<bool> charger_connected(const AbstractHardware& hardware) {
  return flag(hardware, hardware.batteryChargerConnected.load());
}

std::optional<bool> charging(const AbstractHardware& hardware) {
  return flag(hardware, hardware.batteryCharging.load());
}

std::optional<bool> broken(const AbstractHardware& hardware) {
  return flag(hardware, hardware.batteryBroken.load());
}

}  // namespace

bool zorvan_hw_device_has_battery(uint32_t handle) {
  // False also comes back for an invalid handle; the status tells that apart from a device without
  // a battery.
  return ask_device(handle, false, has_battery);
}

bool zorvan_hw_device_has_battery_ex(uint32_t handle, uint32_t serial_number) {
  return ask_serial(handle, serial_number, false, has_battery);
}

int8_t zorvan_hw_device_get_battery_charge(uint32_t handle) {
  // The fallback is typed because Result is deduced from both it and the rule: a plain -1 would
  // deduce int and clash with int8_t. As the rule refuses negative values, -1 is never a reading.
  return ask_device(handle, int8_t{-1}, charge);
}

int8_t zorvan_hw_device_get_battery_charge_ex(uint32_t handle, uint32_t serial_number) {
  return ask_serial(handle, serial_number, int8_t{-1}, charge);
}

int32_t zorvan_hw_device_get_battery_time_to_empty(uint32_t handle) {
  return ask_device(handle, int32_t{-1}, time_to_empty);
}

int32_t zorvan_hw_device_get_battery_time_to_empty_ex(uint32_t handle, uint32_t serial_number) {
  return ask_serial(handle, serial_number, int32_t{-1}, time_to_empty);
}

int32_t zorvan_hw_device_get_battery_time_to_full(uint32_t handle) {
  // Here -1 means no value, while 0 is an answer the driver gave.
  return ask_device(handle, int32_t{-1}, time_to_full);
}

int32_t zorvan_hw_device_get_battery_time_to_full_ex(uint32_t handle, uint32_t serial_number) {
  return ask_serial(handle, serial_number, int32_t{-1}, time_to_full);
}

bool zorvan_hw_device_is_battery_charger_connected(uint32_t handle) {
  return ask_device(handle, false, charger_connected);
}

bool zorvan_hw_device_is_battery_charger_connected_ex(uint32_t handle, uint32_t serial_number) {
  return ask_serial(handle, serial_number, false, charger_connected);
}

bool zorvan_hw_device_is_battery_charging(uint32_t handle) {
  return ask_device(handle, false, charging);
}

bool zorvan_hw_device_is_battery_charging_ex(uint32_t handle, uint32_t serial_number) {
  return ask_serial(handle, serial_number, false, charging);
}

bool zorvan_hw_device_is_battery_broken(uint32_t handle) {
  // False alone does not mean an intact battery: without a battery the result is also false, with
  // the unsupported status set.
  return ask_device(handle, false, broken);
}

bool zorvan_hw_device_is_battery_broken_ex(uint32_t handle, uint32_t serial_number) {
  return ask_serial(handle, serial_number, false, broken);
}
