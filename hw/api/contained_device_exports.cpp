/*
 * C entry points that describe the instruments inside a device-list item, each picked by its
 * serial number. A handle is resolved to an item, the item's contents are turned into
 * ContainedDevice values, and one field of the matching value is returned or copied to the
 * caller's buffer. The lookup functions set the status when a step fails, so most entry points
 * only supply a fallback and a field.
 */
#include "api/call.h"
#include "api/contained_hardware.h"
#include "api/output.h"

#include <zorvan/hw.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Zorvan;

namespace {

using Item = const AbstractDeviceListItem;

// body(device) for the contained instrument with that serial number; the
// fallback when the item contains none or is of a class without any.
template <typename Result, typename Body>
Result with_contained(uint32_t handle, uint32_t serialNumber, Result fallback,
                      Body&& body) noexcept {
  return with_object<Item>(handle, fallback, [&](Item& item) -> Result {
    // The description is a local copy, so the body may use references into it during the call but
    // must not keep them.
    const std::optional<ContainedDevice> device = get_contained_device(item, serialNumber);
    if (!device)
      return fallback;
    return body(*device);
  });
}

}  // namespace

// Returns the full number of instruments, not the number written. With three instruments and a
// length of 2, two serial numbers are written and 3 is returned, so a caller can ask with a null
// buffer first and then size its own.
uint32_t zorvan_hw_devicelistitem_get_contained_serial_numbers(uint32_t handle, uint32_t* buffer,
                                                               uint32_t length) {
  return with_object<Item>(handle, uint32_t{0}, [&](Item& item) -> uint32_t {
    const std::optional<std::vector<ContainedDevice>> devices = get_contained_devices(item);
    // The lookup has already set NOT_SUPPORTED; an item that merely holds no instruments also
    // returns 0, but without that status.
    if (!devices)
      return 0;
    if (buffer != nullptr) {
      const size_t count = std::min<size_t>(length, devices->size());
      for (size_t i = 0; i < count; ++i)
        buffer[i] = (*devices)[i].serialNumber;
    }
    return static_cast<uint32_t>(devices->size());
  });
}

uint32_t zorvan_hw_devicelistitemcombined_get_product_id(uint32_t handle, uint32_t serial_number) {
  return with_contained(handle, serial_number, uint32_t{0},
                        [](const ContainedDevice& device) { return device.productId; });
}

// Name and suffix are stored apart and joined only on output; for a server's record the suffix is
// empty and the name stands alone.
uint32_t zorvan_hw_devicelistitemcombined_get_name(uint32_t handle, uint32_t serial_number,
                                                   char* buffer, uint32_t length) {
  return with_contained(handle, serial_number, uint32_t{0}, [&](const ContainedDevice& device) {
    return copy_two_strings_out(device.name, device.nameSuffix, buffer, length, true);
  });
}

uint32_t zorvan_hw_devicelistitemcombined_get_name_short(uint32_t handle, uint32_t serial_number,
                                                         char* buffer, uint32_t length) {
  return with_contained(handle, serial_number, uint32_t{0}, [&](const ContainedDevice& device) {
    return copy_two_strings_out(device.shortName, device.nameSuffix, buffer, length, true);
  });
}

// Unlike the two longer names, this one is given without the suffix.
uint32_t zorvan_hw_devicelistitemcombined_get_name_shortest(uint32_t handle,
                                                            uint32_t serial_number, char* buffer,
                                                            uint32_t length) {
  return with_contained(handle, serial_number, uint32_t{0}, [&](const ContainedDevice& device) {
    return copy_string_out(device.shortestName, buffer, length, true);
  });
}

// Every date of 0 is reported as not supported, also the one of a serial
// number that names no contained instrument.
uint32_t zorvan_hw_devicelistitemcombined_get_calibration_date(uint32_t handle,
                                                               uint32_t serial_number) {
  return with_object<Item>(handle, uint32_t{0}, [&](Item& item) -> uint32_t {
    // Goes past with_contained because its fallback would leave the lookup's own status standing.
    // Here a failed lookup becomes a date of 0, and NOT_SUPPORTED replaces that status.
    const std::optional<ContainedDevice> device = get_contained_device(item, serial_number);
    const uint32_t date = device ? device->calibrationDate : 0;
    if (date == 0) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    // The stored form is converted only after the test for 0, so that test always sees the raw
    // value.
    return calibration_date_to_api(date);
  });
}

uint16_t zorvan_hw_devicelistitemcombined_get_oscilloscope_channel_count(uint32_t handle,
                                                                         uint32_t serial_number) {
  return with_contained(handle, serial_number, uint16_t{0},
                        [](const ContainedDevice& device) { return device.channelCount; });
}
