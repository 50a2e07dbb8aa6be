/*
 * Answers C calls about the context's device list: its count, lookups, removals and the USB
 * hot-plug setting. The three lookups share one path, in which the list gives a shared item or
 * none and item_handle turns that into a new handle or into 0 with a status. Nothing is kept in
 * these functions; each call fetches the list from the context it is given.
 */
#include "api/call.h"
#include "core/handle_list.h"
#include "list/abstract_device_list_item.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

using namespace Zorvan;

namespace {

// The item's handle, or 0 with the caller's status when there is no item.
uint32_t item_handle(LibraryContext& context, const std::shared_ptr<AbstractDeviceListItem>& item,
                     StatusCode notFound) {
  if (!item) {
    set_status(notFound);
    return 0;
  }
  return context.getHandleList().add(item);
}

}  // namespace

uint32_t zorvan_hw_devicelist_get_count(void) {
  return with_context(uint32_t{0},
                      [](LibraryContext& context) { return context.getDeviceList().getCount(); });
}

uint32_t zorvan_hw_devicelist_get_item_by_index(uint32_t index) {
  return with_context(uint32_t{0}, [index](LibraryContext& context) {
    return item_handle(context, context.getDeviceList().getByIndex(index),
                       ZORVAN_HW_STATUS_INVALID_DEVICE_INDEX);
  });
}

uint32_t zorvan_hw_devicelist_get_item_by_product_id(uint32_t product_id) {
  return with_context(uint32_t{0}, [product_id](LibraryContext& context) {
    // The cast does no range check, so a number the list has no item for ends as
    // INVALID_PRODUCT_ID.
    return item_handle(context,
                       context.getDeviceList().getByProductId(static_cast<ProductID>(product_id)),
                       ZORVAN_HW_STATUS_INVALID_PRODUCT_ID);
  });
}

uint32_t zorvan_hw_devicelist_get_item_by_serial_number(uint32_t serial_number) {
  return with_context(uint32_t{0}, [serial_number](LibraryContext& context) {
    return item_handle(context, context.getDeviceList().getBySerialNumber(serial_number),
                       ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER);
  });
}

void zorvan_hw_devicelist_remove_device(uint32_t serial_number, bool force) {
  with_context([serial_number, force](LibraryContext& context) {
    DeviceList& list = context.getDeviceList();
    // This share keeps the item alive through the tests and the removal, even once the list has
    // let go of its own.
    const std::shared_ptr<AbstractDeviceListItem> item = list.getBySerialNumber(serial_number);
    // The first reason that applies is the one reported. force skips only the open test: an item
    // that is not removable gives NOT_SUPPORTED even with force set.
    if (!item)
      set_status(ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER);
    else if (!item->isRemovable())
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    else if (!force && item->isAnyOpen())
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    else
      list.remove(item);
  });
}

void zorvan_hw_devicelist_remove_unused_devices(void) {
  with_context([](LibraryContext& context) { context.getDeviceList().removeUnused(); });
}

bool zorvan_hw_devicelist_get_usb_hotplug_detect_enabled(void) {
  return with_context(false, [](LibraryContext& context) {
    return context.getDeviceList().getUsbHotplugDetectEnabled();
  });
}

bool zorvan_hw_devicelist_set_usb_hotplug_detect_enabled(bool enabled) {
  return with_context(false, [enabled](LibraryContext& context) {
    DeviceList& list = context.getDeviceList();
    list.setUsbHotplugDetectEnabled(enabled);
    // Reads the setting back, so the caller learns the state now in force, which need not be the
    // one asked for.
    return list.getUsbHotplugDetectEnabled();
  });
}
