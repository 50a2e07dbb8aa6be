#include "api/call.h"
#include "api/contained_hardware.h"
#include "api/output.h"

#include <zorvan/hw.h>

#include <algorithm>

using namespace Zorvan;

namespace {

using Item = const AbstractDeviceListItem;

// body(member) for the contained instrument with that serial number; the
// fallback when the item contains none or is of a class without members.
template <typename Result, typename Body>
Result with_contained(uint32_t handle, uint32_t serialNumber, Result fallback,
                      Body&& body) noexcept {
  return with_object<Item>(handle, fallback, [&](Item& item) -> Result {
    const std::shared_ptr<AbstractHardwareOscilloscope> member =
        get_contained_hardware(get_combined_item(&item), serialNumber);
    if (!member)
      return fallback;
    return body(*member);
  });
}

}  // namespace

uint32_t zorvan_hw_devicelistitem_get_contained_serial_numbers(uint32_t handle, uint32_t* buffer,
                                                               uint32_t length) {
  return with_object<Item>(handle, uint32_t{0}, [&](Item& item) -> uint32_t {
    const DeviceListItemCombinedOscilloscope* combined = get_combined_item(&item);
    if (combined == nullptr)
      return 0;
    const auto& members = combined->getItems();
    if (buffer != nullptr) {
      const size_t count = std::min<size_t>(length, members.size());
      for (size_t i = 0; i < count; ++i)
        buffer[i] = members[i]->getInfo().serialNumber;
    }
    return static_cast<uint32_t>(members.size());
  });
}

uint32_t zorvan_hw_devicelistitemcombined_get_product_id(uint32_t handle, uint32_t serial_number) {
  return with_contained(handle, serial_number, uint32_t{0},
                        [](const AbstractHardwareOscilloscope& member) {
                          return static_cast<uint32_t>(member.getInfo().productId);
                        });
}

uint32_t zorvan_hw_devicelistitemcombined_get_name(uint32_t handle, uint32_t serial_number,
                                                   char* buffer, uint32_t length) {
  return with_contained(handle, serial_number, uint32_t{0},
                        [&](const AbstractHardwareOscilloscope& member) {
                          const HardwareInfo& info = member.getInfo();
                          return copy_two_strings_out(info.name, info.nameSuffix, buffer, length,
                                                      true);
                        });
}

uint32_t zorvan_hw_devicelistitemcombined_get_name_short(uint32_t handle, uint32_t serial_number,
                                                         char* buffer, uint32_t length) {
  return with_contained(handle, serial_number, uint32_t{0},
                        [&](const AbstractHardwareOscilloscope& member) {
                          const HardwareInfo& info = member.getInfo();
                          return copy_two_strings_out(info.shortName, info.nameSuffix, buffer,
                                                      length, true);
                        });
}

uint32_t zorvan_hw_devicelistitemcombined_get_name_shortest(uint32_t handle,
                                                            uint32_t serial_number, char* buffer,
                                                            uint32_t length) {
  return with_contained(handle, serial_number, uint32_t{0},
                        [&](const AbstractHardwareOscilloscope& member) {
                          return copy_string_out(member.getInfo().shortName, buffer, length, true);
                        });
}

// Every date of 0 is reported as not supported, also the one of a serial
// number that names no member.
uint32_t zorvan_hw_devicelistitemcombined_get_calibration_date(uint32_t handle,
                                                               uint32_t serial_number) {
  return with_object<Item>(handle, uint32_t{0}, [&](Item& item) -> uint32_t {
    const std::shared_ptr<AbstractHardwareOscilloscope> member =
        get_contained_hardware(get_combined_item(&item), serial_number);
    const uint32_t date = member ? member->getInfo().calibrationDate : 0;
    if (date == 0) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    return calibration_date_to_api(date);
  });
}

uint16_t zorvan_hw_devicelistitemcombined_get_oscilloscope_channel_count(uint32_t handle,
                                                                         uint32_t serial_number) {
  return with_contained(handle, serial_number, uint16_t{0},
                        [](const AbstractHardwareOscilloscope& member) {
                          return static_cast<uint16_t>(member.getCapabilities().channels.size());
                        });
}
