#pragma once

// What the tests of the library's C functions share.

#include <zorvan/hw.h>

#include <cstdint>

namespace Zorvan::Test {

// The status that the calling thread's last library call left.
inline int32_t status() { return zorvan_hw_get_last_status(); }

// Device types as the C functions take and answer them.
inline constexpr uint32_t kScope = ZORVAN_HW_DEVICETYPE_OSCILLOSCOPE;
inline constexpr uint32_t kGenerator = ZORVAN_HW_DEVICETYPE_GENERATOR;

}  // namespace Zorvan::Test
