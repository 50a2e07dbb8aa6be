#pragma once

#include <cstdint>

namespace Zorvan {

// One function of an instrument. Masks of the C interface carry bit
// 1 << type for each type.
enum class DeviceType : uint8_t {
  Oscilloscope = 0,
  Generator = 1,
};

}  // namespace Zorvan
