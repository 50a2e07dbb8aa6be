/*
 * Answers C calls about the server behind a device-list item, given the item's handle. The handle
 * is resolved to an item, a dynamic cast narrows the item to the network kind, and that item is
 * asked for its server. An item of another kind and a network item without a server are treated
 * alike.
 */
#include "api/call.h"
#include "api/output.h"
#include "core/handle_list.h"
#include "network/abstract_device_list_item_network.h"
#include "network/abstract_zvip_server.h"

#include <zorvan/hw.h>

#include <memory>

using namespace Zorvan;

namespace {

using Item = const AbstractDeviceListItem;

// The server that carries the item; none for items of other kinds.
std::shared_ptr<const AbstractZVIPServer> const_server_of(Item& item) {
  const auto* network = dynamic_cast<const AbstractDeviceListItemNetwork*>(&item);
  return network ? network->getServer() : nullptr;
}

// The item's server, or NOT_SUPPORTED and empty.
std::shared_ptr<const AbstractZVIPServer> required_server_of(Item& item) {
  std::shared_ptr<const AbstractZVIPServer> server = const_server_of(item);
  if (!server)
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
  return server;
}

}  // namespace

// A missing server is an ordinary false here, so this uses const_server_of and leaves
// NOT_SUPPORTED to the calls that need a server.
bool zorvan_hw_devicelistitem_has_server(uint32_t handle) {
  return with_object<Item>(handle, false,
                           [](Item& item) { return const_server_of(item) != nullptr; });
}

// Repeats the cast on a changeable item, because the handle list is given a changeable server and
// const_server_of can supply just a const one.
uint32_t zorvan_hw_devicelistitem_get_server(uint32_t handle) {
  return with_object<AbstractDeviceListItem>(
      handle, uint32_t{0}, [](LibraryContext& context, AbstractDeviceListItem& item) -> uint32_t {
        auto* network = dynamic_cast<AbstractDeviceListItemNetwork*>(&item);
        const std::shared_ptr<AbstractZVIPServer> server = network ? network->getServer() : nullptr;
        if (!server) {
          set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
          return 0;
        }
        return context.getHandleList().add(server);
      });
}

uint32_t zorvan_hw_devicelistitem_get_ip_address(uint32_t handle, char* buffer, uint32_t length) {
  return with_object<Item>(handle, uint32_t{0}, [&](Item& item) -> uint32_t {
    // The shared pointer held here keeps the server alive while its address is read and copied,
    // even if the item lets go of it meanwhile.
    const auto server = required_server_of(item);
    if (!server)
      return 0;
    return unsuccessful_on_exception(uint32_t{0}, [&] {
      return copy_string_out(server->getRemoteAddress(), buffer, length, true);
    });
  });
}

uint16_t zorvan_hw_devicelistitem_get_ip_port(uint32_t handle) {
  return with_object<Item>(handle, uint16_t{0}, [](Item& item) -> uint16_t {
    const auto server = required_server_of(item);
    if (!server)
      return uint16_t{0};
    return unsuccessful_on_exception(uint16_t{0}, [&] { return server->getRemotePort(); });
  });
}
