#pragma once

#include "devices/oscilloscope_capabilities.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace Zorvan::Test {

// Requests that no instrument setting can take as they are.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline constexpr uint32_t kStream = MeasureMode::Stream;
inline constexpr uint32_t kBlock = MeasureMode::Block;

// Enabled channels of a four-channel oscilloscope.
inline const std::vector<bool> kNone{false, false, false, false};
inline const std::vector<bool> kOne{true, false, false, false};
inline const std::vector<bool> kTwo{true, true, false, false};
inline const std::vector<bool> kFour{true, true, true, true};
// Both channels of a two-channel one, the only channel of a one-channel one.
inline const std::vector<bool> kBoth{true, true};
inline const std::vector<bool> kOnlyChannel{true};

// A sample rate asked in a measure mode at a resolution with these channels
// enabled, and the rate the instrument answers.
struct RateCase {
  const char* name;
  uint32_t measureMode;
  uint8_t resolution;
  const std::vector<bool>* enabled;
  double request;
  double expected;
};

// A time (delay, timeout) asked at a sample rate, and the time the instrument
// answers.
struct TimeCase {
  const char* name;
  double value;
  double rate;
  double expected;
};

}  // namespace Zorvan::Test
