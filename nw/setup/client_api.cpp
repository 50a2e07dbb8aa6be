// The zorvan_nw_client_* exports: four ways into one connect routine, and
// the release and cancel of a client handle.
#include "client.h"
#include "client_handle.h"
#include "messaging/c_boundary.h"
#include "messaging/frame.h"
#include "messaging/loop_monitor.h"

#include <zorvan/nw.h>

#include <cstring>
#include <memory>

using namespace Zorvan::Nw;

namespace {

// Gathers the arguments of the four exports. A member with a default is one that some export
// leaves out, and the default turns its feature off. The host, preamble and PEM pointers are read
// only during the call, whereas userData and connection are kept for the report and have to stay
// valid until then.
struct ConnectRequest {
  const char* host;
  bool tls;
  const void* preamble = nullptr;
  uint64_t preambleSize = 0;
  bool cloudServer = false;
  const char* certificate = nullptr;
  const char* key = nullptr;
  const char* dh = nullptr;
  zorvan_nw_client_status_callback statusCallback;
  zorvan_nw_client_verify_callback verifyCallback = nullptr;
  void* userData;
  zorvan_nw_connection** connection;
  zorvan_nw_client** client;
  bool legacy = false;
};

// Certificate, key and DH texts go with the cloud server role alone. With TLS in that role,
// certificate and key come as a pair and DH parameters need that pair: a certificate without a
// key, or DH parameters alone, gives NULL_POINTER, while all three null passes.
zorvan_nw_status checkCertificates(const ConnectRequest& r) {
  if (!r.cloudServer)
    return r.certificate != nullptr || r.key != nullptr || r.dh != nullptr
               ? ZORVAN_NW_STATUS_UNKNOWN_ERROR
               : ZORVAN_NW_STATUS_SUCCESS;
  if (r.tls && ((r.certificate == nullptr) != (r.key == nullptr) ||
                (r.certificate == nullptr && r.dh != nullptr)))
    return ZORVAN_NW_STATUS_NULL_POINTER;
  return ZORVAN_NW_STATUS_SUCCESS;
}

// Checks the request, builds the client and starts it. The order of the checks decides the answer:
// a null host together with a null status callback gives NULL_POINTER, not CALLBACK_NOT_SET. A
// refused request leaves both out pointers untouched.
zorvan_nw_status clientConnect(const ConnectRequest& r) {
  return callGuarded([&]() -> zorvan_nw_status {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    if (r.host == nullptr || r.connection == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    if (const zorvan_nw_status status = checkCertificates(r); status != ZORVAN_NW_STATUS_SUCCESS)
      return status;
    if (r.statusCallback == nullptr)
      return ZORVAN_NW_STATUS_CALLBACK_NOT_SET;

    // Captures copies of the function and user pointer, not r, which is a temporary of the export
    // and gone by the time the callback runs.
    Client::StatusCallback status = [function = r.statusCallback,
                                     userData = r.userData](zorvan_nw_status s) {
      callCaller(function, userData, s);
    };
    // Left empty when the caller gave no function, so that Client::verify() sees there is none and
    // refuses; a wrapper around a null pointer would look set.
    Client::VerifyCallback verify;
    if (r.verifyCallback != nullptr)
      verify = [function = r.verifyCallback, userData = r.userData](const std::string& subject,
                                                                    const std::string& fingerprint) {
        return callCaller(function, userData, subject.c_str(), fingerprint.c_str());
      };
    std::vector<uint8_t> preamble;
    // A size without data, or data of size 0, counts as no preamble, and the client then goes
    // straight to the set-up.
    if (r.preamble != nullptr && r.preambleSize > 0) {
      const auto* bytes = static_cast<const uint8_t*>(r.preamble);
      // Copied because the write happens after this call has returned, when the caller may have
      // freed the buffer.
      preamble.assign(bytes, bytes + r.preambleSize);
    }
    // Anything thrown up to here answers -1 with nothing written and no
    // callback to come.
    auto client =
        std::make_shared<Client>(r.host, r.tls, r.legacy, std::move(preamble), r.cloudServer,
                                 std::move(status), std::move(verify), r.connection);
    // Done before the start, so that the context is complete when a set-up object receives it. The
    // lengths come from strlen, so the PEM texts must end in a null character.
    if (r.certificate != nullptr && r.key != nullptr)
      client->useCertificate(r.certificate, std::strlen(r.certificate), r.key, std::strlen(r.key),
                             r.dh, r.dh != nullptr ? std::strlen(r.dh) : 0);
    // The caller's handle is written before the start, since the status
    // callback may run on an I/O thread before start returns and use it.
    if (r.client != nullptr) {
      // The caller owns this handle and gives it back through zorvan_nw_client_release. A caller
      // who passes no client pointer gets no handle and so cannot cancel, but the attempt runs all
      // the same on the references its pending operations hold.
      auto handle = std::make_unique<zorvan_nw_client>();
      handle->client = client;
      *r.client = handle.release();
    }
    // Does not throw for a failed start: start() catches it and reports through the status
    // callback. SUCCESS below therefore means only that the attempt was handed over, not that it
    // connected.
    client->start();
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

// Shared entry of the calls that take a client handle: body runs only with the library initialised
// and a handle that is not null and holds a client.
template <typename Body>
zorvan_nw_status withClient(zorvan_nw_client* handle, Body body) {
  return callGuarded([&] {
    if (!isLibraryInitialized())
      return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
    if (handle == nullptr || !handle->client)
      return ZORVAN_NW_STATUS_INVALID_HANDLE;
    return body(*handle);
  });
}

}  // namespace

// Any tls value other than 0 asks for TLS. Members not named here keep their defaults, so there is
// no preamble and no certificate.
zorvan_nw_status zorvan_nw_client_connect(const char* host, int tls,
                                          zorvan_nw_client_status_callback status_callback,
                                          zorvan_nw_client_verify_callback verify_callback,
                                          void* user_data, zorvan_nw_connection** connection,
                                          zorvan_nw_client** client) {
  return clientConnect({.host = host,
                        .tls = tls != 0,
                        .statusCallback = status_callback,
                        .verifyCallback = verify_callback,
                        .userData = user_data,
                        .connection = connection,
                        .client = client});
}

// Takes no verify callback because a legacy attempt never reaches a TLS handshake.
zorvan_nw_status zorvan_nw_client_connect_legacy(const char* host,
                                                 zorvan_nw_client_status_callback status_callback,
                                                 void* user_data,
                                                 zorvan_nw_connection** connection,
                                                 zorvan_nw_client** client) {
  return clientConnect({.host = host,
                        .tls = false,
                        .statusCallback = status_callback,
                        .userData = user_data,
                        .connection = connection,
                        .client = client,
                        .legacy = true});
}

// TLS is always on here, and the data goes out in plain right after the TCP connect, ahead of the
// set-up exchange.
zorvan_nw_status zorvan_nw_client_connect_cloud_client(
    const char* host, const void* data, uint64_t size,
    zorvan_nw_client_status_callback status_callback,
    zorvan_nw_client_verify_callback verify_callback, void* user_data,
    zorvan_nw_connection** connection, zorvan_nw_client** client) {
  return clientConnect({.host = host,
                        .tls = true,
                        .preamble = data,
                        .preambleSize = size,
                        .statusCallback = status_callback,
                        .verifyCallback = verify_callback,
                        .userData = user_data,
                        .connection = connection,
                        .client = client});
}

// The connection is outgoing, yet the set-up takes the server's side, which is why a certificate
// and key are passed in. They are optional as a pair.
zorvan_nw_status zorvan_nw_client_connect_cloud_server(
    const char* host, const void* data, uint64_t size, const char* certificate, const char* key,
    const char* dh_parameters, zorvan_nw_client_status_callback status_callback,
    void* user_data, zorvan_nw_connection** connection, zorvan_nw_client** client) {
  return clientConnect({.host = host,
                        .tls = true,
                        .preamble = data,
                        .preambleSize = size,
                        .cloudServer = true,
                        .certificate = certificate,
                        .key = key,
                        .dh = dh_parameters,
                        .statusCallback = status_callback,
                        .userData = user_data,
                        .connection = connection,
                        .client = client});
}

// Deletes the handle and with it one reference. An attempt still under way is not cancelled: its
// pending operations keep the client alive and it still reports. The pointer must not be used
// again.
zorvan_nw_status zorvan_nw_client_release(zorvan_nw_client* client) {
  return withClient(client, [](zorvan_nw_client& handle) {
    delete &handle;
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

// UNSUCCESSFUL means that TCP was already connected or that an earlier cancel had succeeded. The
// handle stays valid either way and still has to be released.
zorvan_nw_status zorvan_nw_client_cancel(zorvan_nw_client* client) {
  return withClient(client, [](zorvan_nw_client& handle) {
    return handle.client->cancel() ? ZORVAN_NW_STATUS_SUCCESS : ZORVAN_NW_STATUS_UNSUCCESSFUL;
  });
}
