// The zorvan_nw_server_* exports.
#include "messaging/c_boundary.h"
#include "messaging/frame.h"
#include "messaging/interface_addresses.h"
#include "messaging/system_error_status.h"
#include "server.h"
#include "server_handle.h"

#include <zorvan/nw.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cstring>
#include <memory>

using namespace Zorvan::Nw;

namespace {

// A dotted IPv4 address, else the address of the first interface whose name
// begins with the text; throws when neither gives one.
boost::asio::ip::address_v4 resolveAddress(const std::string& text) {
  // The overload that reports through error keeps a text that is no dotted address from throwing
  // here. Such a text, say eth0, goes on to the interface lookup instead.
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address_v4(text, error);
  if (!error)
    return address;
  // This parse has no error argument, so a lookup result that is not an address throws a
  // system_error, which zorvan_nw_server_new turns into a status.
  return boost::asio::ip::make_address_v4(interfaceNameToIPv4(text));
}

// The handle checks after the library check, then body on the server.
template <typename Body>
zorvan_nw_status withServer(zorvan_nw_server* handle, Body body) {
  // The second test covers a handle that exists but holds no server, so body can dereference
  // without checking.
  if (handle == nullptr || !handle->server)
    return ZORVAN_NW_STATUS_INVALID_HANDLE;
  return body(*handle->server);
}

// A TLS start: a load that fails with a system error gives its mapped
// status, anything else -1.
template <typename Body>
zorvan_nw_status startTls(zorvan_nw_server* handle, Body body) {
  return withServer(handle, [&](Server& server) -> zorvan_nw_status {
    // Only system errors are mapped here. Other exceptions pass on to the callGuarded of the
    // exported function.
    try {
      return body(server);
    } catch (const boost::system::system_error& error) {
      return errorCodeToStatus(error.code());
    }
  });
}

}  // namespace

zorvan_nw_status zorvan_nw_server_new(const char* name, const char* address, uint16_t port,
                                      zorvan_nw_server** out) {
  return callGuarded([&]() -> zorvan_nw_status {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    if (out == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    // Must come before the calls below, because building a std::string from a null pointer is
    // undefined. These two arguments report a different status from a null out.
    if (name == nullptr || address == nullptr)
      return ZORVAN_NW_STATUS_UNKNOWN_ERROR;
    try {
      // The unique_ptr owns the handle until the server has been constructed. If resolving or
      // constructing throws, the handle is freed and *out keeps its old value; after release the
      // caller owns it and must give it back to zorvan_nw_server_delete.
      auto handle = std::make_unique<zorvan_nw_server>();
      handle->server = std::make_shared<Server>(name, resolveAddress(address), port);
      *out = handle.release();
      return ZORVAN_NW_STATUS_SUCCESS;
    } catch (const boost::system::system_error& error) {
      return error.code() == boost::asio::error::address_in_use ? ZORVAN_NW_STATUS_ADDRESS_IN_USE
                                                                : ZORVAN_NW_STATUS_UNKNOWN_ERROR;
    }
  });
}

zorvan_nw_status zorvan_nw_server_delete(zorvan_nw_server* server) {
  return callGuarded([&]() -> zorvan_nw_status {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    return withServer(server, [&](Server& s) {
      // Deleting the handle drops just one reference, and pending work may hold others, so the
      // server has to be closed explicitly first. After the delete, s may refer to a destroyed
      // server and must not be used, nor may the caller use the handle again.
      s.close();
      delete server;
      return ZORVAN_NW_STATUS_SUCCESS;
    });
  });
}

zorvan_nw_status zorvan_nw_server_start(zorvan_nw_server* server) {
  return callGuarded([&]() -> zorvan_nw_status {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    return withServer(server, [](Server& s) { return s.start(); });
  });
}

zorvan_nw_status zorvan_nw_server_start_ssl(zorvan_nw_server* server, const char* certificate,
                                            const char* key, const char* dh_parameters) {
  return callGuarded([&]() -> zorvan_nw_status {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    // Checked ahead of the handle, so a null certificate together with a null handle gives
    // NULL_POINTER, not INVALID_HANDLE. dh_parameters is optional: null is passed on as an empty
    // text.
    if (certificate == nullptr || key == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    return startTls(server, [&](Server& s) {
      return s.startTls(Server::PemTexts{certificate, key,
                                         dh_parameters != nullptr ? dh_parameters : ""});
    });
  });
}

zorvan_nw_status zorvan_nw_server_start_ssl_file(zorvan_nw_server* server,
                                                 const char* certificate_path, const char* key_path,
                                                 const char* dh_path) {
  return callGuarded([&]() -> zorvan_nw_status {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    // The two paths are required and dh_path is optional, as with the in-memory variant. Both
    // variants end in Server::startTls and differ in the type that carries the material.
    if (certificate_path == nullptr || key_path == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    return startTls(server, [&](Server& s) {
      return s.startTls(
          Server::PemFiles{certificate_path, key_path, dh_path != nullptr ? dh_path : ""});
    });
  });
}

zorvan_nw_status zorvan_nw_server_set_new_connection_callback(
    zorvan_nw_server* server, zorvan_nw_server_new_connection_callback callback, void* user_data) {
  return callGuarded([&]() -> zorvan_nw_status {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    return withServer(server, [&](Server& s) { return s.setNewConnectionCallback(callback, user_data); });
  });
}
