#pragma once

#include <zorvan/hw.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace Zorvan {

// A ZORVAN_HW_STATUS_* value; every thread keeps its own last one.
using StatusCode = int32_t;

// Replaces the calling thread's status and clears its message.
void set_status(StatusCode code) noexcept;

// Replaces the calling thread's status and gives it an explanation that
// zorvan_hw_get_last_status_str returns instead of the code's own text.
void set_status_message(StatusCode code, std::string_view message) noexcept;

StatusCode get_status() noexcept;

// The calling thread's explanation of its status, empty when it has none.
const std::string& get_status_message() noexcept;

// The constant text of a code: its name, "" for codes without one.
const char* status_text(StatusCode code) noexcept;

}  // namespace Zorvan
