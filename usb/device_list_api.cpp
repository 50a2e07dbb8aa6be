// The exported functions of the device list.
#include "c_boundary.h"
#include "device_list_item.h"
#include "library.h"

#include <zorvan/usb.h>

#include <memory>
#include <vector>

using namespace Zorvan::Usb;

namespace {

// Runs the body with the running library, or answers not initialised.
template <typename Body>
int withLibrary(Body&& body) noexcept {
  // The shared pointer keeps the library alive until the body returns, even if another thread
  // drops the last other reference meanwhile.
  return guarded([&]() -> int {
    const std::shared_ptr<Library> library = Library::current();
    if (!library)
      return ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED;
    return body(*library);
  });
}

}  // namespace

int zorvan_usb_get_device_list(zorvan_usb_device_list_item*** list, uint64_t* count) {
  return withLibrary([&](Library& library) -> int {
    if (list == nullptr)
      return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
    // Until the array exists the records are owned here, so an exception while building the list
    // frees them.
    std::vector<std::unique_ptr<DeviceListItemRecord>> records;
    {
      UsbDeviceList& deviceList = library.deviceList();
      // The lock covers only the copying of items into records; the array is built from the
      // records alone, without it.
      std::lock_guard lock(deviceList.mutex());
      records.reserve(deviceList.items().size());
      for (const auto& item : deviceList.items())
        records.push_back(std::make_unique<DeviceListItemRecord>(item));
    }
    // This is the last step that can throw, so the records are released into the array only after
    // it. Two devices give three entries, the third being the null that ends the list; an empty
    // list still gives an array with that null.
    auto* array = new zorvan_usb_device_list_item*[records.size() + 1];
    for (size_t i = 0; i < records.size(); ++i)
      array[i] = records[i].release();
    array[records.size()] = nullptr;
    *list = array;
    if (count != nullptr)
      *count = records.size();
    return ZORVAN_USB_STATUS_SUCCESS;
  });
}

// Walks to the terminating null instead of taking a count, so the array must come back as
// zorvan_usb_get_device_list filled it. Without a running library nothing is freed.
int zorvan_usb_free_device_list(zorvan_usb_device_list_item** list) {
  return withLibrary([&](Library&) -> int {
    if (list == nullptr)
      return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
    // The cast back to the record type is needed so that delete destroys what was allocated,
    // including the item reference.
    for (zorvan_usb_device_list_item** record = list; *record != nullptr; ++record)
      delete static_cast<DeviceListItemRecord*>(*record);
    delete[] list;
    return ZORVAN_USB_STATUS_SUCCESS;
  });
}

int zorvan_usb_update_device_list(void) {
  return withLibrary([](Library& library) -> int {
    library.rescan();
    return ZORVAN_USB_STATUS_SUCCESS;
  });
}

int zorvan_usb_register_device_list_event_callback(zorvan_usb_device_list_callback callback,
                                                   void* user_data, int* id) {
  return withLibrary([&](Library& library) -> int {
    if (callback == nullptr || id == nullptr)
      return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
    *id = library.deviceList().callbacks().add(callback, user_data);
    return ZORVAN_USB_STATUS_SUCCESS;
  });
}

int zorvan_usb_deregister_device_list_event_callback(int id) {
  return withLibrary([&](Library& library) -> int {
    // The status does not depend on the id: once the library is running and remove returns, the
    // answer is success.
    library.deviceList().callbacks().remove(id);
    return ZORVAN_USB_STATUS_SUCCESS;
  });
}
