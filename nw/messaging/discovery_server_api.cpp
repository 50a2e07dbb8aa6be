// The zorvan_nw_discovery_server_* exports.
#include "c_boundary.h"
#include "discovery_server.h"
#include "frame.h"
#include "io_context.h"

#include <zorvan/nw.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <memory>

// The handle holds the server's owning reference; pending operations hold
// their own, so deleting while a completion is queued is safe.
struct _zorvan_nw_discovery_server {
  std::shared_ptr<Zorvan::Nw::DiscoveryServer> server;
};

using namespace Zorvan::Nw;

zorvan_nw_status zorvan_nw_discovery_server_new(const char* name, uint16_t port,
                                                zorvan_nw_discovery_server** out) {
  return callGuarded([&] {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    // Tested before out, so a call with both null gets UNKNOWN_ERROR.
    if (name == nullptr)
      return ZORVAN_NW_STATUS_UNKNOWN_ERROR;
    if (out == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    try {
      // Owns the handle until the server is bound: if create throws, it is freed and out stays
      // unwritten.
      auto handle = std::make_unique<zorvan_nw_discovery_server>();
      handle->server = DiscoveryServer::create(libraryIoContext()->context(), name, port);
      *out = handle.release();
      return ZORVAN_NW_STATUS_SUCCESS;
    } catch (const boost::system::system_error& error) {
      // A taken port gets its own status; every other system_error becomes UNKNOWN_ERROR, and
      // exceptions of other types pass on to callGuarded.
      if (error.code() == boost::asio::error::address_in_use)
        return ZORVAN_NW_STATUS_ADDRESS_IN_USE;
      return ZORVAN_NW_STATUS_UNKNOWN_ERROR;
    }
  });
}

zorvan_nw_status zorvan_nw_discovery_server_delete(zorvan_nw_discovery_server* server) {
  return callGuarded([&] {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    if (server == nullptr)
      return ZORVAN_NW_STATUS_INVALID_HANDLE;
    // Dropping the handle's reference is not enough: the pending receive or answer holds the
    // server too, and without close() it would keep the port bound.
    if (server->server)
      server->server->close();
    delete server;
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}
