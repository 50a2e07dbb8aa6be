/*
 * Checks the two lookups behind the library's status codes: the text for a code, and the code for
 * a boost error. Expected values are written out as literals, so renumbering a code or rewording a
 * text fails here. The tests share no state and start no library, so their order does not matter.
 */
#include "messaging/system_error_status.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <cerrno>

using namespace Zorvan::Nw;

TEST(NwStatus, EveryCodeHasItsText) {
  // The texts as the interface documents them, from code 0 down to -64.
  const char* const expected[] = {
      "Success",
      "Unknown error",
      "Invalid handle",
      "Null pointer error",
      "Callback not set",
      "Timeout",
      "Name not resolved",
      "Async connect failed",
      "String length error",
      "Connection refused",
      "TLS error",
      "Not supported",
      "Unsuccessful",
      "Connection already started",
      "Connection not started",
      "Connection already stopped",
      "Address already in use",
      "Host not found (authoritative)",
      "Library not initialized",
      "Invalid argument",
      "Event callback not removed",
      "Server already started",
      "Invalid size",
      "Not a client connection",
      "Unknown boost error",
      "Boost: The socket is marked non-blocking and the requested operation would block",
      "Boost: Resource temporarily unavailable",
      "Boost: Connection timed out",
      "Boost: Cannot send after transport endpoint shutdown",
      "Boost: Operation not supported",
      "Boost: Operation cancelled",
      "Boost: Socket operation on non-socket",
      "Boost: Transport endpoint is not connected",
      "Boost: No such device",
      "Boost: Protocol not available",
      "Boost: Operation not permitted",
      "Boost: Cannot allocate memory",
      "Boost: No buffer space available",
      "Boost: Too many open files",
      "Boost: Network is unreachable",
      "Boost: Network dropped connection on reset",
      "Boost: Network is down",
      "Boost: The name was too long",
      "Boost: Message too long",
      "Boost: Invalid argument",
      "Boost: Interrupted system call",
      "Boost: Operation now in progress",
      "Boost: No route to host",
      "Boost: Bad address",
      "Boost: Bad file descriptor",
      "Boost: Connection reset by peer",
      "Boost: Connection refused",
      "Boost: A connection has been aborted",
      "Boost: Broken pipe",
      "Boost: Operation already in progress",
      "Boost: Transport endpoint is already connected",
      "Boost: Address already in use",
      "Boost: Address family not supported by protocol",
      "Boost: Permission denied",
      "TLS handshake failed",
      "Failed to open RSA key file",
      "Failed to write RSA key file",
      "Failed to open certificate file",
      "Failed to write certificate file",
      "Datasize too large",
  };
  // The 65 entries stand for codes 0 to -64, so the loop below cannot index past the array. Adding
  // or dropping a text stops the build until this number and the loop's bound are changed too.
  static_assert(sizeof expected / sizeof expected[0] == 65);
  // Negating the code gives the index: -24 reads expected[24], "Unknown boost error". A text
  // inserted in the middle shifts every later code.
  for (int32_t code = 0; code >= -64; --code)
    EXPECT_STREQ(zorvan_nw_get_status_str(code), expected[-code]) << code;
  // Among the texts only entry 19 reads exactly so, since entry 44 carries the "Boost: " prefix.
  // This ties the constant to -19.
  EXPECT_STREQ(zorvan_nw_get_status_str(ZORVAN_NW_STATUS_INVALID_ARGUMENT), "Invalid argument");
}

TEST(NwStatus, CodesOutsideTheTableHaveNoText) {
  // 1 and -65 are the nearest codes on either side of the table. 64 would find a text if the sign
  // were ignored, and INT32_MIN has no positive counterpart, so it must be ruled out before any
  // negation.
  for (int32_t code : {1, -65, 64, INT32_MIN, INT32_MAX})
    EXPECT_EQ(zorvan_nw_get_status_str(code), nullptr) << code;
}

TEST(NwStatus, SystemErrorsMapByErrnoValue) {
  struct Case {
    int error;
    zorvan_nw_status status;
  };
  // The rows run from -58 to -26 without a gap. No row expects -25, although that code has a text.
  const Case cases[] = {
      {EACCES, -58},       {EAFNOSUPPORT, -57}, {EADDRINUSE, -56},   {EISCONN, -55},
      {EALREADY, -54},     {EPIPE, -53},        {ECONNABORTED, -52}, {ECONNREFUSED, -51},
      {ECONNRESET, -50},   {EBADF, -49},        {EFAULT, -48},       {EHOSTUNREACH, -47},
      {EINPROGRESS, -46},  {EINTR, -45},        {EINVAL, -44},       {EMSGSIZE, -43},
      {ENAMETOOLONG, -42}, {ENETDOWN, -41},     {ENETRESET, -40},    {ENETUNREACH, -39},
      {EMFILE, -38},       {ENOBUFS, -37},      {ENOMEM, -36},       {EPERM, -35},
      {ENOPROTOOPT, -34},  {ENODEV, -33},       {ENOTCONN, -32},     {ENOTSOCK, -31},
      {ECANCELED, -30},    {EOPNOTSUPP, -29},   {ESHUTDOWN, -28},    {ETIMEDOUT, -27},
      // EWOULDBLOCK is EAGAIN on Linux; the try-again row comes first.
      {EAGAIN, -26},       {EWOULDBLOCK, -26},
      // Errors outside the table.
      {ENOENT, -24},       {EEXIST, -24},       {0, -24},
  };
  for (const Case& c : cases) {
    // The category is part of the error: the same number in another category means something else.
    const boost::system::error_code error(c.error, boost::system::system_category());
    EXPECT_EQ(errorCodeToStatus(error), c.status) << c.error;
  }
  // Asio's own constant carries ECONNREFUSED in the system category, so it must land on the same
  // code as the row above.
  EXPECT_EQ(errorCodeToStatus(boost::asio::error::connection_refused), -51);
}

// The category has to be checked before the number. On Linux host_not_found has the value 1, which
// is also EPERM, so a lookup by number alone would answer -35 instead of -24.
TEST(NwStatus, ErrorsOfOtherCategoriesAreUnknown) {
  EXPECT_EQ(errorCodeToStatus(boost::asio::error::eof), -24);
  EXPECT_EQ(errorCodeToStatus(boost::asio::error::host_not_found), -24);
  // A default error_code means success, yet it maps to -24 and not to 0, so success has to be told
  // apart before the mapping.
  EXPECT_EQ(errorCodeToStatus(boost::system::error_code()), -24);
}
