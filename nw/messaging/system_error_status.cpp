/*
 * Translates the error code of a socket operation into a library status. It walks a constant table
 * of Asio's basic errors from the top and returns the status of the first row that equals the
 * error, or the unknown status when none does. It keeps no state between calls.
 */
#include "system_error_status.h"

#include "asio.h"

#include <boost/asio/error.hpp>

namespace Zorvan::Nw {
namespace {

namespace error = boost::asio::error;

// One row of the table: an Asio error and the status reported for it.
struct ErrorStatus {
  error::basic_errors error;
  zorvan_nw_status status;
};

// First match wins: EWOULDBLOCK equals EAGAIN on Linux, so the would-block
// row is never reached there.
constexpr ErrorStatus errorStatuses[] = {
    {error::access_denied, ZORVAN_NW_STATUS_BOOST_ACCESS_DENIED},
    {error::address_family_not_supported, ZORVAN_NW_STATUS_BOOST_ADDRESS_FAMILY_NOT_SUPPORTED},
    {error::address_in_use, ZORVAN_NW_STATUS_BOOST_ADDRESS_IN_USE},
    {error::already_connected, ZORVAN_NW_STATUS_BOOST_ALREADY_CONNECTED},
    {error::already_started, ZORVAN_NW_STATUS_BOOST_ALREADY_STARTED},
    {error::broken_pipe, ZORVAN_NW_STATUS_BOOST_BROKEN_PIPE},
    {error::connection_aborted, ZORVAN_NW_STATUS_BOOST_CONNECTION_ABORTED},
    {error::connection_refused, ZORVAN_NW_STATUS_BOOST_CONNECTION_REFUSED},
    {error::connection_reset, ZORVAN_NW_STATUS_BOOST_CONNECTION_RESET},
    {error::bad_descriptor, ZORVAN_NW_STATUS_BOOST_BAD_DESCRIPTOR},
    {error::fault, ZORVAN_NW_STATUS_BOOST_FAULT},
    {error::host_unreachable, ZORVAN_NW_STATUS_BOOST_HOST_UNREACHABLE},
    {error::in_progress, ZORVAN_NW_STATUS_BOOST_IN_PROGRESS},
    {error::interrupted, ZORVAN_NW_STATUS_BOOST_INTERRUPTED},
    {error::invalid_argument, ZORVAN_NW_STATUS_BOOST_INVALID_ARGUMENT},
    {error::message_size, ZORVAN_NW_STATUS_BOOST_MESSAGE_SIZE},
    {error::name_too_long, ZORVAN_NW_STATUS_BOOST_NAME_TOO_LONG},
    {error::network_down, ZORVAN_NW_STATUS_BOOST_NETWORK_DOWN},
    {error::network_reset, ZORVAN_NW_STATUS_BOOST_NETWORK_RESET},
    {error::network_unreachable, ZORVAN_NW_STATUS_BOOST_NETWORK_UNREACHABLE},
    {error::no_descriptors, ZORVAN_NW_STATUS_BOOST_NO_DESCRIPTORS},
    {error::no_buffer_space, ZORVAN_NW_STATUS_BOOST_NO_BUFFER_SPACE},
    {error::no_memory, ZORVAN_NW_STATUS_BOOST_NO_MEMORY},
    {error::no_permission, ZORVAN_NW_STATUS_BOOST_NO_PERMISSION},
    {error::no_protocol_option, ZORVAN_NW_STATUS_BOOST_NO_PROTOCOL_OPTION},
    {error::no_such_device, ZORVAN_NW_STATUS_BOOST_NO_SUCH_DEVICE},
    {error::not_connected, ZORVAN_NW_STATUS_BOOST_NOT_CONNECTED},
    {error::not_socket, ZORVAN_NW_STATUS_BOOST_NOT_SOCKET},
    {error::operation_aborted, ZORVAN_NW_STATUS_BOOST_OPERATION_ABORTED},
    {error::operation_not_supported, ZORVAN_NW_STATUS_BOOST_OPERATION_NOT_SUPPORTED},
    {error::shut_down, ZORVAN_NW_STATUS_BOOST_SHUT_DOWN},
    {error::timed_out, ZORVAN_NW_STATUS_BOOST_TIMED_OUT},
    {error::try_again, ZORVAN_NW_STATUS_BOOST_TRY_AGAIN},
    {error::would_block, ZORVAN_NW_STATUS_BOOST_WOULD_BLOCK},
};

}  // namespace

// Call it only once an operation has failed: success equals no row and would come back as an
// unknown error.
zorvan_nw_status errorCodeToStatus(const boost::system::error_code& error) {
  for (const ErrorStatus& row : errorStatuses) {
    // The enum value becomes an error_code in the system category, and both category and number
    // must match. On Linux a resolver's host_not_found and the system's no_permission are both
    // number 1, yet only the second matches a row here.
    if (error == row.error)
      return row.status;
  }
  // The original number and category are lost here, so a caller that needs them must read them
  // from the error itself.
  return ZORVAN_NW_STATUS_BOOST_UNKNOWN;
}

}  // namespace Zorvan::Nw
