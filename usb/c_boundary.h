#pragma once

#include <zorvan/usb.h>

#include <new>

namespace Zorvan::Usb {

// Runs the body of an exported function so that no exception leaves the
// library: running out of memory gives the no-memory status, anything else
// (std::system_error from a lock, a failed thread start, ...) the generic
// error.
template <typename Body>
int guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ZORVAN_USB_STATUS_NO_MEMORY;
  } catch (...) {
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  }
}

}  // namespace Zorvan::Usb
