#pragma once

#include "devices/trigger_records.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Zorvan {

// What a function generator can do (volts, hertz, seconds; phase and
// symmetry as parts of a period). Filled by the driver's constructor.
// When burstSampleCountMax is non-zero, burstSampleCountMin is at least 1.
struct GeneratorCapabilities {
  uint32_t connectorType = 0;
  bool hasOutputInvert = false;
  uint64_t burstCountMax = 0;  // 0: no burst count; the least is always 1
  // Also the fewest samples one burst segment may hold.
  uint64_t burstSampleCountMin = 0;
  // 0: neither burst sample count nor burst segment count; also bounds the
  // segment count.
  uint64_t burstSampleCountMax = 0;
  uint64_t modes = 0;  // bits 0 to 11
  bool isDifferential = false;
  double impedance = 0;
  uint8_t resolution = 0;
  uint32_t signalTypes = 0;  // bits 0 to 6
  uint32_t phaseSignalTypes = 0;
  uint32_t edgeTimeSignalTypes = 0;
  double amplitudeMin = 0;
  double amplitudeMax = 0;  // when no fixed range applies
  // Ascending; two or more give range selection and auto ranging.
  std::vector<double> amplitudeRanges;
  std::array<double, 2> frequencyMin{};  // per frequency mode
  std::array<std::array<double, 7>, 2> frequencyMax{};  // per frequency mode and signal type
  // Per signal type: bit 0 signal frequency, bit 1 sample frequency.
  std::array<uint32_t, 7> frequencyModes{};
  double offsetMax = 0;
  double offsetMin = 0;
  // Amplitude and offset share the output value range.
  bool amplitudeOffsetCoupled = false;
  double outputValueMin = 0;
  double outputValueMax = 0;
  double phaseMax = 0;
  double phaseMin = 0;
  double symmetryMax = 0;
  double symmetryMin = 0;
  double widthMin = 0;  // also the shortest gap between pulses
  double edgeTimeMin = 0;
  uint32_t dataRawType = 0;
  uint64_t dataRawValueMin = 0;
  uint64_t dataRawValueZero = 0;
  uint64_t dataRawValueMax = 0;
  uint64_t dataLengthMin = 0;
  uint64_t dataLengthMax = 0;
  std::vector<TriggerInputDescriptor> triggerInputs;
  std::vector<TriggerOutputDescriptor> triggerOutputs;
};

}  // namespace Zorvan
