#pragma once

#include "core/shared_value.h"
#include "devices/trigger_records.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Zorvan {

struct ChannelSettings {
  uint64_t bandwidthIndex = 0;
  uint32_t coupling = 5;  // 5: none
  bool enabled = false;
  // Into the ranges of the selected coupling. Auto ranging changes it (and
  // the levels) on a reading thread while others may ask for it.
  SharedValue<uint64_t> rangeIndex = 0;
  bool earthLockEnabled = false;
  double earthLockThreshold = 0;
  bool triggerEnabled = false;
  uint32_t triggerKind = 15;  // 15: none
  // Both as parts of the range span, 0 to 1, whatever the level mode.
  std::array<SharedValue<double>, 2> triggerLevels{};
  std::array<double, 2> triggerHysteresis{};
  uint32_t triggerCondition = 5;  // 5: none
  std::array<double, 2> triggerTimes{};  // seconds
};

// Everything a start hands to the driver.
struct OscilloscopeSettings {
  uint32_t measureMode = 0;
  bool linkTest = false;
  uint8_t resolution = 0;
  uint32_t clockSource = 0;
  uint64_t clockSourceFrequencyIndex = 0;
  uint32_t clockOutput = 0;
  uint64_t clockOutputFrequencyIndex = 0;
  uint64_t recordLength = 0;
  double sampleRate = 0;
  uint32_t segmentCount = 0;
  bool presamplesValid = false;
  double preSampleRatio = 0;
  double triggerDelay = 0;
  double triggerTimeout = 0;  // -1: wait for ever
  std::vector<TriggerInputState> triggerInputs;
  std::vector<TriggerOutputState> triggerOutputs;
  std::vector<ChannelSettings> channels;
};

}  // namespace Zorvan
