/*
 * C entry points that build a combined device and return either its item's serial number or, when
 * opening at once, the handle of the opened device; 0 means failure.
 */
#include "api/call.h"
#include "api/combined_device_creation.h"
#include "api/open_device.h"

#include <zorvan/hw.h>

using namespace Zorvan;

uint32_t zorvan_hw_devicelist_create_combined_device(const uint32_t* handles, uint32_t count) {
  return with_context(uint32_t{0}, [handles, count](LibraryContext&) -> uint32_t {
    const auto item = create_combined_device_list_item(handles, count, nullptr);
    return item ? item->getSerialNumber() : 0;
  });
}

uint32_t zorvan_hw_devicelist_create_and_open_combined_device(const uint32_t* handles,
                                                              uint32_t count) {
  return with_context(uint32_t{0}, [handles, count](LibraryContext&) -> uint32_t {
    // Only a start value: creation overwrites it whenever it returns an item, and without an item
    // it is not used.
    auto type = static_cast<DeviceType>(3);
    const auto item = create_combined_device_list_item(handles, count, &type);
    return item ? open_device_list_item(item, type, false) : 0;
  });
}
