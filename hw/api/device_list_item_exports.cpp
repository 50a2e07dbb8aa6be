/*
 * Answers C calls on a device list item: its identity, its names, who has it open, and opening it
 * as a device. The queries resolve the handle to a const item, while the open calls need a
 * writable one to pass on as a shared pointer. A device type arrives as a mask and is converted
 * first, with the status telling whether that worked. When an item lacks a value or a type, its
 * recorded set-up error usually takes precedence over the status chosen by the call.
 */
#include "api/call.h"
#include "api/open_device.h"
#include "api/output.h"
#include "list/abstract_device_list_item.h"

#include <zorvan/hw.h>

using namespace Zorvan;

namespace {

using Item = const AbstractDeviceListItem;

// Where an item has no value to give, its recorded set-up error explains
// why; without one the caller's own status stands.
void set_status_from_error_of(Item& item, StatusCode noErrorStatus) {
  set_status_from_item_error(item.getErrorCode(), item.getErrorSubCode(), noErrorStatus);
}

// The item as the open routine takes it; the handle's own share keeps it.
std::shared_ptr<AbstractDeviceListItem> shared_item(AbstractDeviceListItem& item) {
  // shared_from_this requires that a shared_ptr already owns the item. It yields a pointer to a
  // base class, hence the cast back down.
  return std::static_pointer_cast<AbstractDeviceListItem>(item.shared_from_this());
}

}  // namespace

uint32_t zorvan_hw_devicelistitem_get_product_id(uint32_t handle) {
  return with_object<Item>(handle, uint32_t{0}, [](Item& item) {
    // Unlike the serial number below, a missing product ID does not consult the item's recorded
    // error.
    const auto productId = static_cast<uint32_t>(item.getProductId());
    if (productId == 0)
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return productId;
  });
}

uint32_t zorvan_hw_devicelistitem_get_name(uint32_t handle, char* buffer, uint32_t length) {
  return with_object<Item>(handle, uint32_t{0}, [&](Item& item) {
    return copy_two_strings_out(item.getName(), item.getNameSuffix(), buffer, length, true);
  });
}

uint32_t zorvan_hw_devicelistitem_get_name_short(uint32_t handle, char* buffer, uint32_t length) {
  return with_object<Item>(handle, uint32_t{0}, [&](Item& item) {
    return copy_two_strings_out(item.getShortName(), item.getNameSuffix(), buffer, length, true);
  });
}

uint32_t zorvan_hw_devicelistitem_get_name_shortest(uint32_t handle, char* buffer,
                                                    uint32_t length) {
  return with_object<Item>(handle, uint32_t{0}, [&](Item& item) {
    // Leaves out the suffix that the two calls above add, so items that differ only in their
    // suffix read the same here.
    return copy_string_out(item.getShortName(), buffer, length, true);
  });
}

uint32_t zorvan_hw_devicelistitem_get_calibration_date(uint32_t handle) {
  return with_object<Item>(handle, uint32_t{0}, [](Item& item) -> uint32_t {
    // Zero stands for no date and is caught here, so it never reaches the conversion.
    if (item.getCalibrationDate() == 0) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    return calibration_date_to_api(item.getCalibrationDate());
  });
}

uint32_t zorvan_hw_devicelistitem_get_serial_number(uint32_t handle) {
  return with_object<Item>(handle, uint32_t{0}, [](Item& item) {
    const uint32_t serialNumber = item.getSerialNumber();
    if (serialNumber == 0)
      set_status_from_error_of(item, ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return serialNumber;
  });
}

uint32_t zorvan_hw_devicelistitem_get_types(uint32_t handle) {
  return with_object<Item>(handle, uint32_t{0}, [](Item& item) {
    // An item without types is a valid answer, so the status stays SUCCESS unless the item
    // recorded an error.
    const uint32_t types = item.getTypes();
    if (types == 0)
      set_status_from_error_of(item, ZORVAN_HW_STATUS_SUCCESS);
    return types;
  });
}

bool zorvan_hw_devicelistitem_can_open(uint32_t handle, uint32_t device_type) {
  return with_object<Item>(handle, false, [device_type](Item& item) {
    const DeviceType type = device_type_from_mask(device_type);
    // The conversion reports a bad mask through the status, not through its result, so type must
    // not be used before this test.
    if (get_status() != ZORVAN_HW_STATUS_SUCCESS)
      return false;
    if (!item.hasType(type)) {
      // Lacking the type simply means no here: without a recorded error the call returns false
      // with SUCCESS, where opened_by and open_device report INVALID_VALUE.
      set_status_from_error_of(item, ZORVAN_HW_STATUS_SUCCESS);
      return false;
    }
    // Only the requested type is asked about; another type of the same item may be open.
    return !item.isOpen(type);
  });
}

uint32_t zorvan_hw_devicelistitem_opened_by(uint32_t handle, uint32_t device_type, char* buffer,
                                            uint32_t length) {
  return with_object<Item>(handle, uint32_t{0}, [&](Item& item) -> uint32_t {
    const DeviceType type = device_type_from_mask(device_type);
    if (get_status() != ZORVAN_HW_STATUS_SUCCESS)
      return 0;
    // Separates an item that cannot be this type from one that has it, for which openedBy supplies
    // the text.
    if (!item.hasType(type)) {
      set_status_from_error_of(item, ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    return copy_string_out(item.openedBy(type), buffer, length, false);
  });
}

uint32_t zorvan_hw_devicelistitem_open_device(uint32_t handle, uint32_t device_type) {
  return with_object<AbstractDeviceListItem>(
      handle, uint32_t{0}, [device_type](AbstractDeviceListItem& item) -> uint32_t {
        const DeviceType type = device_type_from_mask(device_type);
        if (get_status() != ZORVAN_HW_STATUS_SUCCESS)
          return 0;
        // Only here does an item that lacks the type tell why.
        if (!item.hasType(type)) {
          set_status_from_error_of(item, ZORVAN_HW_STATUS_INVALID_VALUE);
          return 0;
        }
        return open_device_list_item(shared_item(item), type, false);
      });
}

uint32_t zorvan_hw_devicelistitem_open_oscilloscope(uint32_t handle) {
  return with_object<AbstractDeviceListItem>(handle, uint32_t{0},
                                             [](AbstractDeviceListItem& item) {
                                               // The type is fixed, so there is no mask to check,
                                               // and the item's types are not tested before the
                                               // open routine is called.
                                               return open_device_list_item(
                                                   shared_item(item), DeviceType::Oscilloscope,
                                                   false);
                                             });
}

uint32_t zorvan_hw_devicelistitem_open_generator(uint32_t handle) {
  return with_object<AbstractDeviceListItem>(handle, uint32_t{0},
                                             [](AbstractDeviceListItem& item) {
                                               return open_device_list_item(
                                                   shared_item(item), DeviceType::Generator,
                                                   false);
                                             });
}
