/*
 * Turns a status code into fixed English text by a single table lookup. The table runs from the
 * lowest code up to 0, so a code's distance from the lowest one is its index. Nothing is allocated
 * or changed, so threads may call it at the same time.
 */
#include "status.h"

namespace Zorvan::Nw {
namespace {

// Base of the index. A new code below this one needs its text at the front of the table and this
// constant moved to it, or every other text shifts.
constexpr int32_t lowestStatus = ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE;

// Indexed by status - lowestStatus.
constexpr const char* statusTexts[] = {
    "Datasize too large",  // -64
    "Failed to write certificate file",  // -63
    "Failed to open certificate file",  // -62
    "Failed to write RSA key file",  // -61
    "Failed to open RSA key file",  // -60
    "TLS handshake failed",  // -59
    "Boost: Permission denied",  // -58
    "Boost: Address family not supported by protocol",  // -57
    "Boost: Address already in use",  // -56
    "Boost: Transport endpoint is already connected",  // -55
    "Boost: Operation already in progress",  // -54
    "Boost: Broken pipe",  // -53
    "Boost: A connection has been aborted",  // -52
    "Boost: Connection refused",  // -51
    "Boost: Connection reset by peer",  // -50
    "Boost: Bad file descriptor",  // -49
    "Boost: Bad address",  // -48
    "Boost: No route to host",  // -47
    "Boost: Operation now in progress",  // -46
    "Boost: Interrupted system call",  // -45
    "Boost: Invalid argument",  // -44
    "Boost: Message too long",  // -43
    "Boost: The name was too long",  // -42
    "Boost: Network is down",  // -41
    "Boost: Network dropped connection on reset",  // -40
    "Boost: Network is unreachable",  // -39
    "Boost: Too many open files",  // -38
    "Boost: No buffer space available",  // -37
    "Boost: Cannot allocate memory",  // -36
    "Boost: Operation not permitted",  // -35
    "Boost: Protocol not available",  // -34
    "Boost: No such device",  // -33
    "Boost: Transport endpoint is not connected",  // -32
    "Boost: Socket operation on non-socket",  // -31
    "Boost: Operation cancelled",  // -30
    "Boost: Operation not supported",  // -29
    "Boost: Cannot send after transport endpoint shutdown",  // -28
    "Boost: Connection timed out",  // -27
    "Boost: Resource temporarily unavailable",  // -26
    "Boost: The socket is marked non-blocking and the requested operation would block",  // -25
    "Unknown boost error",  // -24
    "Not a client connection",  // -23
    "Invalid size",  // -22
    "Server already started",  // -21
    "Event callback not removed",  // -20
    "Invalid argument",  // -19
    "Library not initialized",  // -18
    "Host not found (authoritative)",  // -17
    "Address already in use",  // -16
    "Connection already stopped",  // -15
    "Connection not started",  // -14
    "Connection already started",  // -13
    "Unsuccessful",  // -12
    "Not supported",  // -11
    "TLS error",  // -10
    "Connection refused",  // -9
    "String length error",  // -8
    "Async connect failed",  // -7
    "Name not resolved",  // -6
    "Timeout",  // -5
    "Callback not set",  // -4
    "Null pointer error",  // -3
    "Invalid handle",  // -2
    "Unknown error",  // -1
    "Success",  // 0
};
// From -64 to 0 there are 1 - (-64) = 65 codes, so a missing or surplus row stops the build. Two
// rows in the wrong order still pass, so keep each row at its code.
static_assert(sizeof statusTexts / sizeof statusTexts[0] == 1 - lowestStatus);

}  // namespace

// The text has static storage: callers must not free it and may keep the pointer.
const char* statusText(int32_t status) {
  // Unsigned arithmetic turns every code outside the table into a large index.
  const uint32_t index = static_cast<uint32_t>(status) - static_cast<uint32_t>(lowestStatus);
  // Status -5 gives -5 + 64 = 59, the row "Timeout". Status 1 gives 65, one past the end, and -65
  // wraps to 4294967295, so this one comparison rejects codes on both sides.
  return index < sizeof statusTexts / sizeof statusTexts[0] ? statusTexts[index] : nullptr;
}

}  // namespace Zorvan::Nw
