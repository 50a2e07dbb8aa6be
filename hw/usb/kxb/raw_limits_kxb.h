#pragma once

#include <cstdint>

namespace Zorvan {

// A channel's raw sample limits for a gain word (32768 = 1) at a sample
// shift (16 - resolution).
struct RawLimitsKXB {
  int64_t minimum = 1;
  int64_t zero = 32768;
  int64_t maximum = 65535;
  bool rangeMaxReachable = true;
};

RawLimitsKXB rawValueLimitsKXB(uint16_t gain, unsigned shift);

}  // namespace Zorvan
