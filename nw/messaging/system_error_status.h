#pragma once

#include <zorvan/nw.h>

#include <boost/system/error_code.hpp>

namespace Zorvan::Nw {

// The status of a failed socket operation: one of -58..-25 for the operating
// system errors the library knows, -24 for every other error (end of stream,
// name resolution, TLS) and for success.
zorvan_nw_status errorCodeToStatus(const boost::system::error_code& error);

}  // namespace Zorvan::Nw
