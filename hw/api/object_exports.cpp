/*
 * Exports the calls that work on a handle whatever kind of object it names: closing it, testing
 * for removal, listing its interfaces and setting its event callback. The first two ask the handle
 * list directly, since they deal with the handle itself; the other two need the object behind it.
 */
#include "api/call.h"
#include "api/caller_callback.h"
#include "api/device_resolution.h"
#include "core/event_object.h"
#include "core/handle_list.h"
#include "network/abstract_zvip_server.h"

#include <zorvan/hw.h>

using namespace Zorvan;

namespace {

// Interface bits of zorvan_hw_object_get_interfaces.
constexpr uint64_t kDevice = 1;
constexpr uint64_t kOscilloscope = 2;
constexpr uint64_t kGenerator = 4;
constexpr uint64_t kInstrumentServer = 16;

}  // namespace

void zorvan_hw_object_close(uint32_t handle) {
  with_context([&](LibraryContext& context) {
    if (!context.getHandleList().close(handle))
      set_status(ZORVAN_HW_STATUS_INVALID_HANDLE);
  });
}

bool zorvan_hw_object_is_removed(uint32_t handle) {
  return with_context(false, [&](LibraryContext& context) {
    // The answer has two layers: no value for an unknown handle, and a value holding null for a
    // handle whose object was erased. get_object_by_handle folds both into INVALID_HANDLE, so this
    // call has to look for itself.
    const auto object = context.getHandleList().get(handle);
    if (!object) {
      set_status(ZORVAN_HW_STATUS_INVALID_HANDLE);
      return false;
    }
    // The object's own flag is not consulted: a handle counts as removed
    // once its erasure has run.
    return *object == nullptr;
  });
}

// Runs the class tests in turn and adds up their bits: an object that passes the device and
// oscilloscope tests gives 1 + 2 = 3. A network item with a server gets 16 as well, because
// get_const_server accepts the item in place of its server.
uint64_t zorvan_hw_object_get_interfaces(uint32_t handle) {
  return with_object<AbstractRefCountObject>(
      handle, uint64_t{0}, [](AbstractRefCountObject& object) {
        const std::shared_ptr<AbstractRefCountObject> shared = object.shared_from_this();
        uint64_t interfaces = 0;
        if (get_const_device(shared))
          interfaces |= kDevice;
        if (get_const_oscilloscope(shared))
          interfaces |= kOscilloscope;
        if (get_const_generator(shared))
          interfaces |= kGenerator;
        if (get_const_server(shared))
          interfaces |= kInstrumentServer;
        // The tests set statuses of their own on the way.
        set_status(ZORVAN_HW_STATUS_SUCCESS);
        return interfaces;
      });
}

void zorvan_hw_object_set_event_callback(uint32_t handle, zorvan_hw_event_callback callback,
                                         void* data) {
  with_object<EventObject>(handle, [&](LibraryContext& context, EventObject& object) {
    // Left empty when callback is null, so that setEventCallback then receives no function to
    // call.
    EventObject::EventCallback wrapped;
    if (callback != nullptr) {
      wrapped = caller_callback<Event, uint32_t>(
          context, [callback, data](Event event, uint32_t value) {
            callback(data, static_cast<uint32_t>(event), value);
          });
    }
    object.setEventCallback(std::move(wrapped));
  });
}
