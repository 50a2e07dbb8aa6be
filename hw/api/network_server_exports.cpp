/*
 * Exports the list of network servers, and the single servers in it, as C calls. The list calls
 * reach the manager through the library context and give servers out as handles from the context's
 * handle list. The single-server calls turn such a handle back into a server, work on it and
 * answer with a number or a copied string. Failures end in a fallback value, usually 0, so a
 * caller needs the status to learn the reason.
 */
#include "api/call.h"
#include "api/caller_callback.h"
#include "api/output.h"
#include "core/handle_list.h"
#include "network/abstract_zvip_server.h"
#include "network/network_servers_callbacks.h"
#include "network/zvip_manager.h"
#include "network/zviss_server.h"

#include <zorvan/hw.h>

#include <exception>
#include <memory>
#include <string>

using namespace Zorvan;

namespace {

using Server = AbstractZVIPServer;
using ConstServer = const AbstractZVIPServer;

// A server handle, or the handle of a network item acting for its server:
// the state-changing calls take the server as changeable, the queries as
// const.
template <typename Result, typename Body>
Result with_server(uint32_t handle, Result fallback, Body&& body) noexcept {
  // The same fallback serves the resolution and the exception guard, so a caller meets one failure
  // value whichever step fails. The guard matters because the function is noexcept: an exception
  // that left it would terminate the process.
  return with_resolved(handle, fallback, get_server, [&](Server& server) {
    return unsuccessful_on_exception(fallback, [&] { return body(server); });
  });
}

template <typename Result, typename Body>
Result with_const_server(uint32_t handle, Result fallback, Body&& body) noexcept {
  // Differs from with_server in its resolver, which gives a const server, so a body that tries to
  // change the server does not compile.
  return with_resolved(handle, fallback, get_const_server, [&](ConstServer& server) {
    return unsuccessful_on_exception(fallback, [&] { return body(server); });
  });
}

template <typename Result, typename Body>
Result with_servers_list(Result fallback, Body&& body) noexcept {
  return with_context(fallback, [&](LibraryContext& context) -> Result {
    // The manager is fetched inside the guard, so a throw from getZVIPManager is handled like one
    // from body.
    return unsuccessful_on_exception(fallback,
                                     [&] { return body(context, context.getZVIPManager()); });
  });
}

uint32_t handle_of(LibraryContext& context, const std::shared_ptr<Server>& server) {
  return context.getHandleList().add(server);
}

}  // namespace

uint8_t zorvan_hw_network_get_auto_detect_enabled(void) {
  return with_context(uint8_t{0}, [](LibraryContext& context) -> uint8_t {
    return context.getZVIPManager().getAutoDetectEnabled() ? 1 : 0;
  });
}

// Answers the state in force after the change, not the one asked for. An enable of 5 counts as on;
// if the manager still reports off afterwards, the answer is 0 with UNSUCCESSFUL.
uint8_t zorvan_hw_network_set_auto_detect_enabled(uint8_t enable) {
  return with_servers_list(uint8_t{0}, [&](LibraryContext&, ZVIPManager& manager) -> uint8_t {
    manager.setAutoDetectEnabled(enable != 0);
    const bool state = manager.getAutoDetectEnabled();
    if (state != (enable != 0))
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    return state ? 1 : 0;
  });
}

// Builds the server first and then offers it to the list, which may turn it down. The output
// handle is written on success alone, so after a 0 the caller must not rely on what it holds.
uint8_t zorvan_hw_network_servers_add(const char* url, uint32_t length, uint32_t* handle) {
  return with_servers_list(uint8_t{0}, [&](LibraryContext& context, ZVIPManager& manager) -> uint8_t {
    if (!url) {
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
      return 0;
    }
    const std::shared_ptr<Server> server =
        std::make_shared<ZVISSServer>(string_from_c(url, length), context.getDeviceList());
    if (!manager.getServers().add(server)) {
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
      return 0;
    }
    // The handle is optional: with a null pointer the server is still added, and the caller can
    // get a handle later by URL or index.
    if (handle)
      *handle = handle_of(context, server);
    return 1;
  });
}

uint8_t zorvan_hw_network_servers_remove(const char* url, uint32_t length, uint8_t force) {
  return with_servers_list(uint8_t{0}, [&](LibraryContext&, ZVIPManager& manager) -> uint8_t {
    // The null test comes first so that string_from_c is not given a null pointer. A null URL and
    // a removal that the list refuses look the same to the caller.
    if (!url || !manager.getServers().remove(string_from_c(url, length), force != 0)) {
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
      return 0;
    }
    return 1;
  });
}

uint32_t zorvan_hw_network_servers_get_count(void) {
  return with_context(uint32_t{0}, [](LibraryContext& context) {
    return context.getZVIPManager().getServers().getCount();
  });
}

// An index worked out from an earlier count may lie past the end if the list has shrunk since; no
// server comes back then, and the call ends as 0 with INVALID_INDEX.
uint32_t zorvan_hw_network_servers_get_by_index(uint32_t index) {
  return with_servers_list(uint32_t{0}, [&](LibraryContext& context, ZVIPManager& manager) -> uint32_t {
    const std::shared_ptr<Server> server = manager.getServers().getByIndex(index);
    if (!server) {
      set_status(ZORVAN_HW_STATUS_INVALID_INDEX);
      return 0;
    }
    return handle_of(context, server);
  });
}

uint32_t zorvan_hw_network_servers_get_by_url(const char* url, uint32_t length) {
  return with_servers_list(uint32_t{0}, [&](LibraryContext& context, ZVIPManager& manager) -> uint32_t {
    // A null URL takes the same way out as an unknown one, so both end as 0 with INVALID_INDEX
    // although no index is involved.
    const std::shared_ptr<Server> server =
        url ? manager.getServers().getByUrl(string_from_c(url, length)) : nullptr;
    if (!server) {
      set_status(ZORVAN_HW_STATUS_INVALID_INDEX);
      return 0;
    }
    return handle_of(context, server);
  });
}

void zorvan_hw_network_servers_set_callback_added(zorvan_hw_server_added_callback callback,
                                                  void* data) {
  with_context([&](LibraryContext& context) {
    // Stays empty for a null callback and is handed on all the same, so a caller can replace an
    // earlier callback with none.
    NetworkServersCallbacks::ServerAddedCallback function;
    if (callback)
      function = caller_callback<uint32_t>(
          context, [callback, data](uint32_t handle) { callback(data, handle); });
    context.getNetworkServersCallbacks().setServerAddedCallback(std::move(function));
  });
}

// Any non-zero asynchronous counts as true. A 0 can mean a handle that gave no server, an
// exception, or a connect that answered false.
uint8_t zorvan_hw_server_connect(uint32_t handle, uint8_t asynchronous) {
  return with_server(handle, uint8_t{0}, [&](Server& server) -> uint8_t {
    return server.connect(asynchronous != 0) ? 1 : 0;
  });
}

uint8_t zorvan_hw_server_disconnect(uint32_t handle, uint8_t force) {
  return with_server(handle, uint8_t{0}, [&](Server& server) -> uint8_t {
    return server.disconnect(force != 0) ? 1 : 0;
  });
}

uint8_t zorvan_hw_server_remove(uint32_t handle, uint8_t force) {
  return with_server(handle, uint8_t{0}, [&](Server& server) -> uint8_t {
    return server.remove(force != 0) ? 1 : 0;
  });
}

// A status of 0 cannot be told by its value from the fallback of 0; the library status has to
// decide.
uint32_t zorvan_hw_server_get_status(uint32_t handle) {
  return with_const_server(handle, uint32_t{0},
                           [](ConstServer& server) { return server.getStatus(); });
}

uint32_t zorvan_hw_server_get_last_error(uint32_t handle) {
  return with_const_server(handle, uint32_t{0},
                           [](ConstServer& server) { return server.getLastError(); });
}

// The answer is the count that copy_string_out gives, and the copy runs inside the exception guard
// because reading the URL may throw.
uint32_t zorvan_hw_server_get_url(uint32_t handle, char* buffer, uint32_t length) {
  return with_const_server(handle, uint32_t{0}, [&](ConstServer& server) {
    return copy_string_out(server.getUrl(), buffer, length, true);
  });
}

uint32_t zorvan_hw_server_get_id(uint32_t handle, char* buffer, uint32_t length) {
  return with_const_server(handle, uint32_t{0}, [&](ConstServer& server) {
    return copy_string_out(server.getId(), buffer, length, true);
  });
}

// Reads the same address as zorvan_hw_devicelistitem_get_ip_address, but reports a missing server
// differently: a network item without one ends in INVALID_HANDLE here, through get_const_server,
// and in NOT_SUPPORTED there.
uint32_t zorvan_hw_server_get_ip_address(uint32_t handle, char* buffer, uint32_t length) {
  return with_const_server(handle, uint32_t{0}, [&](ConstServer& server) {
    return copy_string_out(server.getRemoteAddress(), buffer, length, true);
  });
}

uint16_t zorvan_hw_server_get_ip_port(uint32_t handle) {
  return with_const_server(handle, uint16_t{0},
                           [](ConstServer& server) { return server.getRemotePort(); });
}

uint32_t zorvan_hw_server_get_name(uint32_t handle, char* buffer, uint32_t length) {
  return with_const_server(handle, uint32_t{0}, [&](ConstServer& server) {
    return copy_string_out(server.getName(), buffer, length, true);
  });
}

uint32_t zorvan_hw_server_get_description(uint32_t handle, char* buffer, uint32_t length) {
  return with_const_server(handle, uint32_t{0}, [&](ConstServer& server) {
    return copy_string_out(server.getDescription(), buffer, length, true);
  });
}

uint32_t zorvan_hw_server_get_version(uint32_t handle, char* buffer, uint32_t length) {
  return with_const_server(handle, uint32_t{0}, [&](ConstServer& server) {
    // The text is made within the same full expression as the copy, so a temporary string lasts
    // until copy_string_out is done with it.
    return copy_string_out(server.getVersion().toString(), buffer, length, true);
  });
}
