#pragma once

#include "core/status.h"

#include <cstdint>

namespace Zorvan {

// Sets the calling thread's status for the exception in flight: a thrown
// item error by its code (code 0 as UNSUCCESSFUL), an instrument server's
// "object gone" answer OBJECT_GONE, every other failure UNSUCCESSFUL. Call it only inside a catch block.
void set_status_from_current_exception() noexcept;

// Sets the status for a device-list item's recorded error {code, sub-code}:
// no error (code 0) gives the caller's own status.
void set_status_from_item_error(uint32_t code, uint32_t subCode, StatusCode noErrorStatus) noexcept;

}  // namespace Zorvan
