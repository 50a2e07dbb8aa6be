#pragma once

#include "core/abstract_ref_count_object.h"
#include "core/status.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

class AbstractZVIPServer;
class EventObject;
class LibraryContext;

// The context and the object of one export call; both stay alive until the
// call returns, even when the handle is closed or the library finalised
// meanwhile.
struct ResolvedObject {
  std::shared_ptr<LibraryContext> context;
  std::shared_ptr<AbstractRefCountObject> object;
};

// Takes the library context and looks the handle up. No context:
// LIBRARY_NOT_INITIALIZED; handle 0 or one that names no object:
// INVALID_HANDLE; otherwise SUCCESS.
ResolvedObject get_object_by_handle(uint32_t handle);

// Class tests: the object as the class, with SUCCESS, or empty with
// INVALID_HANDLE. An empty input gives an empty result and leaves the
// status as the resolution set it.
template <typename T>
std::shared_ptr<T> class_test(const std::shared_ptr<AbstractRefCountObject>& object) {
  if (!object)
    return {};
  std::shared_ptr<T> result = std::dynamic_pointer_cast<T>(object);
  set_status(result ? ZORVAN_HW_STATUS_SUCCESS : ZORVAN_HW_STATUS_INVALID_HANDLE);
  return result;
}

std::shared_ptr<EventObject> get_event_object(const std::shared_ptr<AbstractRefCountObject>& object);

// An instrument server, or the server through which a device-list item is
// reached.
std::shared_ptr<AbstractZVIPServer> get_server(const std::shared_ptr<AbstractRefCountObject>& object);
std::shared_ptr<const AbstractZVIPServer> get_const_server(
    const std::shared_ptr<AbstractRefCountObject>& object);

}  // namespace Zorvan
