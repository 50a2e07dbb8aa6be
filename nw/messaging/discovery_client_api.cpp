// The zorvan_nw_discovery_client_* exports.
#include "c_boundary.h"
#include "discovery_client.h"
#include "discovery_datagram.h"
#include "frame.h"
#include "io_context.h"
#include "loop_monitor.h"

#include <zorvan/nw.h>

#include <memory>

// One shared reference to the client; its pending operations hold others.
struct _zorvan_nw_discovery_client {
  std::shared_ptr<Zorvan::Nw::DiscoveryClient> client;
};

using namespace Zorvan::Nw;

namespace {

// Runs body on a checked handle. The body returns nothing, so reaching its end means success; a
// failure can leave it only as an exception, which passes to callGuarded.
template <typename Body>
zorvan_nw_status withClient(zorvan_nw_discovery_client* handle, Body body) {
  return callGuarded([&] {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    if (handle == nullptr || !handle->client)
      return ZORVAN_NW_STATUS_INVALID_HANDLE;
    body(*handle);
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

}  // namespace

zorvan_nw_status zorvan_nw_discovery_client_new(const char* const* names,
                                                zorvan_nw_discovery_client** out) {
  return callGuarded([&] {
    // Checked first because libraryIoContext(), dereferenced below, is null while the library is
    // not initialised.
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    if (names == nullptr || out == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    std::vector<std::string> ids;
    for (const char* const* name = names; *name != nullptr; ++name) {
      ids.push_back(addDiscoveryPrefix(*name));
      // The limit covers the prefix: its 7 bytes leave 22 for a bare name, so one of 23 makes 30
      // and is refused.
      if (ids.back().size() > DiscoveryClient::maxIdSize)
        return ZORVAN_NW_STATUS_STRING_LENGTH_ERROR;
    }
    // Owns the handle until the client exists: create throws for an empty list, and the handle is
    // then freed with out left unwritten.
    auto handle = std::make_unique<zorvan_nw_discovery_client>();
    handle->client = DiscoveryClient::create(libraryIoContext()->context(), std::move(ids));
    *out = handle.release();
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_discovery_client_set_callback(zorvan_nw_discovery_client* client,
                                                         zorvan_nw_discovery_callback callback,
                                                         void* user_data) {
  return withClient(client, [&](zorvan_nw_discovery_client& handle) {
    // Stays empty for a null callback, which setCallback takes as the request to stop probing.
    DiscoveryClient::Callback function;
    if (callback != nullptr)
      function = [callback, user_data](const zorvan_nw_discovery_record* record) {
        callCaller(callback, user_data, record);
      };
    handle.client->setCallback(std::move(function));
  });
}

zorvan_nw_status zorvan_nw_discovery_client_delete(zorvan_nw_discovery_client* client) {
  return withClient(client, [](zorvan_nw_discovery_client& handle) {
    // Probing and the callback end with the handle: the caller's user data
    // may be gone once this returns.
    handle.client->setCallback({});
    // withClient does not touch the handle after the body, so it can be deleted here. Pending
    // operations may keep the DiscoveryClient itself alive longer.
    delete &handle;
  });
}
