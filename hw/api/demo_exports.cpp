/*
 * C entry points that list the demo models, create a demo device from one of them by product ID,
 * and tell whether a list item is a demo.
 */
#include "api/call.h"
#include "demo/demo_catalogue.h"
#include "demo/device_list_item_demo.h"
#include "library/demo_device_creation.h"

#include <zorvan/hw.h>

#include <memory>

using namespace Zorvan;

// Needs no library context, so the catalogue can be read before the library is initialised.
const zorvan_hw_demo_info* zorvan_hw_devicelist_get_demo_device_info(void) {
  set_status(ZORVAN_HW_STATUS_SUCCESS);
  return demo_catalogue();
}

// On success the status stays as the caller's last call left it: the
// serial number tells success.
uint32_t zorvan_hw_devicelist_create_demo_device(uint32_t product_id) {
  return guarded_call(uint32_t{0}, [product_id]() -> uint32_t {
    // The shared pointer keeps the context alive until the device has been created.
    const std::shared_ptr<LibraryContext> context = get_library_context();
    if (!context) {
      set_status(ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
      return 0;
    }
    const DemoModel* model = find_demo_model(product_id);
    if (model == nullptr) {
      set_status(ZORVAN_HW_STATUS_INVALID_PRODUCT_ID);
      return 0;
    }
    // Serial number 0 is the failure value, both from the creation and towards the caller.
    const uint32_t serialNumber = create_demo_device(context, *model);
    if (serialNumber == 0)
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    return serialNumber;
  });
}

bool zorvan_hw_devicelistitem_is_demo(uint32_t handle) {
  return with_object<const AbstractDeviceListItem>(
      handle, false, [](const AbstractDeviceListItem& item) {
        return dynamic_cast<const DeviceListItemDemo*>(&item) != nullptr;
      });
}
