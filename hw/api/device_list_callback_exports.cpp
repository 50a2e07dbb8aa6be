/*
 * Turns a C function pointer and its data pointer into a callable and stores it in the context's
 * device list callbacks. The three exports differ only in the setter they use: added, removed or
 * can-open changed.
 */
#include "api/call.h"
#include "api/caller_callback.h"
#include "list/device_list_callbacks.h"

#include <zorvan/hw.h>

using namespace Zorvan;

namespace {

// The caller's function with its data, or an empty callable for NULL.
DeviceListCallbacks::Callback wrap(LibraryContext& context, zorvan_hw_devicelist_callback callback,
                                   void* data) {
  // Without this test the lambda below would be stored for a NULL function and would later call
  // through a null pointer.
  if (callback == nullptr)
    return {};
  return caller_callback<uint32_t, uint32_t>(
      context, [callback, data](uint32_t types, uint32_t serialNumber) {
        // The data pointer is passed back first and never read here, so what it points to must
        // outlive the registration.
        callback(data, types, serialNumber);
      });
}

}  // namespace

void zorvan_hw_devicelist_set_callback_device_added(zorvan_hw_devicelist_callback callback,
                                                    void* data) {
  with_context([&](LibraryContext& context) {
    context.getDeviceListCallbacks().setDeviceAdded(wrap(context, callback, data));
  });
}

void zorvan_hw_devicelist_set_callback_device_removed(zorvan_hw_devicelist_callback callback,
                                                      void* data) {
  with_context([&](LibraryContext& context) {
    context.getDeviceListCallbacks().setDeviceRemoved(wrap(context, callback, data));
  });
}

void zorvan_hw_devicelist_set_callback_device_can_open_changed(
    zorvan_hw_devicelist_callback callback, void* data) {
  with_context([&](LibraryContext& context) {
    context.getDeviceListCallbacks().setDeviceCanOpenChanged(wrap(context, callback, data));
  });
}
