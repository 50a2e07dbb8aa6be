#pragma once

#include "usb/kxc/clock_register_lists_kxc.h"

#include <array>
#include <cstdint>
#include <optional>

namespace Zorvan {

// The clock chip's divider parameters: divides by (p1 + 512 + p2 / p3) / 128.
struct ClockDividerParameters {
  uint64_t p1 = 0;
  uint64_t p2 = 0;
  uint64_t p3 = 1;
};

// The loop divider that brings the crystal of crystalFrequency hertz, off by
// offsetPpm, to 2 GHz. Empty when the offset is not finite or asks for a
// divider the chip cannot hold (P1 beyond 18 bits): the fixed crystal list
// then serves.
std::optional<ClockDividerParameters> loopDividerKXC(double offsetPpm, double crystalFrequency);

// The ten writes of registers 97..106 that hold a loop divider.
std::array<ClockRegisterWrite, 10> loopDividerWritesKXC(const ClockDividerParameters& divider);

}  // namespace Zorvan
