#pragma once

#include <cstdint>
#include <stdexcept>

namespace Zorvan::Network {

// A failure status of the network library, as an exception with its code.
class Exception : public std::runtime_error {
public:
  Exception(int32_t code, const char* text) : std::runtime_error(text), code(code) {}

  int32_t code;
};

#define ZORVAN_NETWORK_EXCEPTION(Name, status, text) \
  class Name : public Exception {                    \
  public:                                            \
    Name() : Exception(status, text) {}              \
  };

ZORVAN_NETWORK_EXCEPTION(ErrorInvalidArgument, -19, "Error invalid argument")
ZORVAN_NETWORK_EXCEPTION(ErrorHostNotFound, -17, "Error host not found (authoritative)")
ZORVAN_NETWORK_EXCEPTION(ErrorAddressInUse, -16, "Error address already in use")
ZORVAN_NETWORK_EXCEPTION(ErrorConnectionAlreadyStopped, -15, "Error connection already stopped")
ZORVAN_NETWORK_EXCEPTION(ErrorConnectionNotStarted, -14, "Error connection not started")
ZORVAN_NETWORK_EXCEPTION(ErrorConnectionAlreadyStarted, -13, "Error connection already started")
ZORVAN_NETWORK_EXCEPTION(ErrorUnsuccessful, -12, "Error unsuccessful")
ZORVAN_NETWORK_EXCEPTION(ErrorNotSupported, -11, "Error not supported")
ZORVAN_NETWORK_EXCEPTION(ErrorTls, -10, "Error tls")
ZORVAN_NETWORK_EXCEPTION(ErrorConnectionRefused, -9, "Error connection refused")
ZORVAN_NETWORK_EXCEPTION(ErrorStringLength, -8, "Error string length")
ZORVAN_NETWORK_EXCEPTION(ErrorAsyncConnectFailed, -7, "Error async connect failed")
ZORVAN_NETWORK_EXCEPTION(ErrorNameNotResolved, -6, "Error name not resolved")
ZORVAN_NETWORK_EXCEPTION(ErrorTimeoutException, -5, "Error timeout")
ZORVAN_NETWORK_EXCEPTION(ErrorCallbackNotSetException, -4, "Error callback not set")
ZORVAN_NETWORK_EXCEPTION(ErrorNullptrException, -3, "Error NULL pointer")
ZORVAN_NETWORK_EXCEPTION(ErrorInvalidHandleException, -2, "Error invalid handle")
ZORVAN_NETWORK_EXCEPTION(ErrorUnknownException, -1, "Error unknown")

#undef ZORVAN_NETWORK_EXCEPTION

// Returns for 0 and every positive status. A failure status with a class of
// its own throws that class; any other failure throws std::runtime_error
// "libzorvan-nw error <code>: <the library's text>".
void checkStatus(int32_t status);

}  // namespace Zorvan::Network
