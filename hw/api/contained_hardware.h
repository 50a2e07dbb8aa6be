#pragma once

// Resolvers of the instruments an item or device is made of. Each takes
// what the step before gave and, when that is empty, gives nothing and
// leaves the status alone.

#include "combined/device_list_item_combined_oscilloscope.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "list/abstract_device_list_item.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// NOT_SUPPORTED for an item that is not a combined instrument.
const DeviceListItemCombinedOscilloscope* get_combined_item(const AbstractDeviceListItem* item);

// The first member whose serial number is serialNumber, in member order;
// INVALID_CONTAINED_DEVICE_SERIALNUMBER when none is.
std::shared_ptr<AbstractHardwareOscilloscope> get_contained_hardware(
    const DeviceListItemCombinedOscilloscope* item, uint32_t serialNumber);

}  // namespace Zorvan
