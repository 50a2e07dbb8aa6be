/*
 * Turns the numeric handles of the C calls into objects and narrows them to the class a call
 * needs. get_object_by_handle comes first and fixes context and object for the call; the class
 * tests then work on that object. Both steps record their outcome in the status, so the last one
 * to set it decides what the caller sees.
 */
#include "api/object_resolution.h"

#include "core/event_object.h"
#include "core/handle_list.h"
#include "library/library_context.h"
#include "network/abstract_device_list_item_network.h"
#include "network/abstract_zvip_server.h"

namespace Zorvan {

ResolvedObject get_object_by_handle(uint32_t handle) {
  ResolvedObject resolved{get_library_context(), nullptr};
  if (!resolved.context) {
    set_status(ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
    return resolved;
  }
  // Either the handle is unknown or its object has been erased and the entry holds null; both
  // leave resolved.object null and end as INVALID_HANDLE.
  if (auto object = resolved.context->getHandleList().get(handle))
    resolved.object = std::move(*object);
  set_status(resolved.object ? ZORVAN_HW_STATUS_SUCCESS : ZORVAN_HW_STATUS_INVALID_HANDLE);
  return resolved;
}

std::shared_ptr<EventObject> get_event_object(const std::shared_ptr<AbstractRefCountObject>& object) {
  return class_test<EventObject>(object);
}

namespace {

// The server itself, or the one that carries a network item.
template <typename Server, typename Item>
std::shared_ptr<Server> resolve_server(const std::shared_ptr<AbstractRefCountObject>& object) {
  if (!object)
    return {};
  // The cast names the changeable class for both uses of the template; with a const Server the
  // assignment adds the const.
  std::shared_ptr<Server> server = std::dynamic_pointer_cast<AbstractZVIPServer>(object);
  if (!server) {
    // A network item without a server leaves server null and so ends like an object of a foreign
    // class, with INVALID_HANDLE.
    if (const std::shared_ptr<Item> item =
            std::dynamic_pointer_cast<AbstractDeviceListItemNetwork>(object))
      server = item->getServer();
  }
  set_status(server ? ZORVAN_HW_STATUS_SUCCESS : ZORVAN_HW_STATUS_INVALID_HANDLE);
  return server;
}

}  // namespace

std::shared_ptr<AbstractZVIPServer> get_server(const std::shared_ptr<AbstractRefCountObject>& object) {
  return resolve_server<AbstractZVIPServer, AbstractDeviceListItemNetwork>(object);
}

std::shared_ptr<const AbstractZVIPServer> get_const_server(
    const std::shared_ptr<AbstractRefCountObject>& object) {
  return resolve_server<const AbstractZVIPServer, const AbstractDeviceListItemNetwork>(object);
}

}  // namespace Zorvan
