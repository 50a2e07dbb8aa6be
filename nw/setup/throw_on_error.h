#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace Zorvan::Nw {

// Turns a failed step of a socket set-up into an exception naming the step.
inline void throwOnError(const boost::system::error_code& error, const char* step) {
  if (error)
    throw boost::system::system_error(error, step);
}

}  // namespace Zorvan::Nw
