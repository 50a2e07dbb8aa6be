#pragma once

#include "devices/trigger_records.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Zorvan {

// The Generator's settings; every driver operation reads what it needs from
// the whole record.
struct GeneratorSettings {
  uint64_t burstCount = 0;         // mode 1
  uint64_t burstSampleCount = 0;   // modes 8 and 9
  uint64_t burstSegmentCount = 0;  // modes 10 and 11
  uint32_t mode = 12;              // 12: none
  bool outputEnable = false;
  bool outputInvert = false;
  uint32_t signalType = 7;  // 7: none
  double amplitude = 0;
  bool amplitudeAutoRanging = false;
  uint64_t amplitudeRangeIndex = 0;
  // Per frequency mode; the one in use is that of frequencyMode.
  std::array<double, 2> frequency{};
  uint32_t frequencyMode = 2;  // 2: none
  double offset = 0;
  double phase = 0;
  double symmetry = 0;
  double width = 0;
  double leadingEdgeTime = 0;
  double trailingEdgeTime = 0;
  uint64_t dataLength = 0;
  std::vector<uint8_t> data;  // dataLength samples of the raw type
  std::vector<TriggerInputState> triggerInputs;
  std::vector<TriggerOutputState> triggerOutputs;
};

}  // namespace Zorvan
