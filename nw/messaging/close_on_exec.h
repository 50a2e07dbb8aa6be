#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <fcntl.h>

#include <cerrno>

namespace Zorvan::Nw {

// Keeps a socket of the library out of the programs that the caller's
// process starts: Boost.Asio opens and accepts without close-on-exec, so
// each socket gets it right after. Throws boost::system::system_error.
template <typename Socket>
void setCloseOnExec(Socket& socket) {
  if (::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC) != 0)
    throw boost::system::system_error(errno, boost::system::system_category(),
                                      "fcntl(FD_CLOEXEC)");
}

}  // namespace Zorvan::Nw
