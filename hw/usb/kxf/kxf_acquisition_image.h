#pragma once

#include "devices/trigger_records.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Zorvan {

// One channel as the acquisition image sees it.
struct KxfTriggerChannel {
  bool enabled = false;
  bool triggerEnabled = false;
  uint32_t kind = 15;
  uint32_t condition = 5;
  std::array<double, 2> levels{};
  std::array<double, 2> hysteresis{};
  std::array<double, 2> times{};
  double span = 0;      // raw half-range around the zero code
  double zeroCode = 1;
};

// What the second half of a start needs besides the front ends.
struct KxfAcquisitionRequest {
  uint32_t measureMode = 1;  // 0 stream, 1 block
  bool linkTest = false;
  uint64_t recordLength = 0;
  double preSampleRatio = 0;
  bool presamplesValid = false;
  double triggerDelay = 0;
  double triggerTimeout = -1;
  double settingsRate = 0;   // the rate the caller asked for
  double effectiveRate = 0;  // the rate measured with
  uint8_t resolution = 8;
  uint32_t adcMode = 0;
  bool triggerArmed = false;
  bool syncOutput = false;
  uint32_t transferUnit = 0;  // stream mode: the value for registers 20 to 23
  std::array<KxfTriggerChannel, 4> channels{};
  std::vector<TriggerInputState> inputs;
  std::vector<TriggerOutputState> outputs;
  // Turns a trigger value (a fraction of the range) of a channel into the
  // fraction its level code is made of; unset: unchanged.
  std::function<double(uint16_t channel, double value)> levelValue;
};

// The FPGA registers 20 to 131 and the counts the measurement handlers use.
struct KxfAcquisitionPlan {
  static constexpr uint16_t firstRegister = 20;
  static constexpr uint32_t positionOffset = 48;

  std::array<uint8_t, 112> image{};
  uint64_t recordLength = 0;
  uint64_t preSamples = 0;
  uint64_t preTriggerTarget = 0;
  uint64_t delaySamples = 0;
  uint32_t acquisitionMode = 0;
  uint32_t minimumStep = 0;  // m
  uint32_t branchStep = 0;   // r9
  uint32_t samplesPerClock = 8;
  std::array<std::optional<uint32_t>, 2> inputKinds{};
};

// Samples per clock for a count of enabled channels.
uint32_t kxfSamplesPerClock(uint32_t enabledChannels);

// The record length a start measures with.
uint64_t kxfRecordLength(const KxfAcquisitionRequest& request);

// A level value (fraction of the range, 0.5 the middle) as its 16-bit
// comparator code; out-of-range values clamp, NaN is the middle.
uint16_t kxfLevelCode(double value, double span, double zeroCode);

// Throws std::runtime_error for a trigger kind or condition the instrument
// cannot take and for a mode without a branch layout.
KxfAcquisitionPlan planKxfAcquisition(const KxfAcquisitionRequest& request);

}  // namespace Zorvan
