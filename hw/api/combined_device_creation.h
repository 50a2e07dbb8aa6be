#pragma once

#include "combined/device_list_item_combined_oscilloscope.h"
#include "devices/device_type.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// Joins the open oscilloscopes named by the handles into a new combined
// device-list item and adds it to the device list. The caller's
// oscilloscopes on the members are removed; the members' own items stay
// open for as long as the combined item exists. On failure sets the
// calling thread's status, changes nothing (or, when the combined hardware
// cannot be built, gives the member items back) and returns an empty
// pointer. A type pointer, when given, receives the type to open the item
// as.
std::shared_ptr<DeviceListItemCombinedOscilloscope> create_combined_device_list_item(
    const uint32_t* handles, uint32_t count, DeviceType* type);

}  // namespace Zorvan
