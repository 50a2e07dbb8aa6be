#pragma once

// Resolvers of the instruments an item or device is made of. Each takes
// what the step before gave and, when that is empty, gives nothing and
// leaves the status alone.

#include "combined/device_list_item_combined_oscilloscope.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "list/abstract_device_list_item.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zorvan {

// One instrument inside an item, as the contained-device exports tell of it.
struct ContainedDevice {
  uint32_t serialNumber = 0;
  uint32_t productId = 0;
  std::string name;
  std::string shortName;
  // Follows the name and the short name; a server's record has none.
  std::string nameSuffix;
  std::string shortestName;
  // Stored form.
  uint32_t calibrationDate = 0;
  uint16_t channelCount = 0;
};

// The instruments inside a combined item (its members) or a network item
// (the records its server sent; none for a single instrument), in item
// order. NOT_SUPPORTED for an item of any other class.
std::optional<std::vector<ContainedDevice>> get_contained_devices(
    const AbstractDeviceListItem& item);

// The first contained instrument whose serial number is serialNumber;
// INVALID_CONTAINED_DEVICE_SERIALNUMBER when none is.
std::optional<ContainedDevice> get_contained_device(const AbstractDeviceListItem& item,
                                                    uint32_t serialNumber);

// NOT_SUPPORTED for an item that is not a combined instrument.
const DeviceListItemCombinedOscilloscope* get_combined_item(const AbstractDeviceListItem* item);

// The first member whose serial number is serialNumber, in member order;
// INVALID_CONTAINED_DEVICE_SERIALNUMBER when none is.
std::shared_ptr<AbstractHardwareOscilloscope> get_contained_hardware(
    const DeviceListItemCombinedOscilloscope* item, uint32_t serialNumber);

}  // namespace Zorvan
