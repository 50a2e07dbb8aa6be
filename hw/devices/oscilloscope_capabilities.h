#pragma once

#include "devices/trigger_records.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Zorvan {

// Measure mode indices; masks use bit 1 << index.
namespace MeasureMode {
constexpr uint32_t Stream = 0;
constexpr uint32_t Block = 1;
}  // namespace MeasureMode

// Couplings are indices 0 to 4; the ranges of coupling 4 (resistance) are
// unipolar.
constexpr uint32_t kUnipolarCoupling = 4;
constexpr uint32_t kCouplingCount = 5;

// What one channel of an oscilloscope can do.
struct ChannelCapabilities {
  bool hasLinkTest = false;
  bool hasEarthLock = false;
  uint32_t connectorType = 0;  // 1 to 3
  uint64_t couplings = 0;      // bit index: coupling index 0 to 4
  bool isDifferential = false;
  bool isIsolated = false;
  double impedance = 0;  // ohm
  std::vector<double> bandwidths;
  // Per coupling, ascending; a range r spans -r to r, except for coupling 4,
  // which spans 0 to r.
  std::array<std::vector<double>, 5> ranges;
  double earthLockThresholdMin = 0;
  double earthLockThresholdMax = 0;
  uint64_t triggerKinds = 0;  // bit index: trigger kind 0 to 14
  // Per trigger kind, the conditions allowed with it: bit 0 none, 1 shorter
  // than, 2 longer than, 3 inside, 4 outside.
  std::array<uint32_t, 15> triggerConditions{};
};

// What an oscilloscope can do. Filled by the driver's constructor and never
// changed afterwards, so it is read from any thread without a lock.
// Drivers guarantee: at least one measure mode and one resolution; the rate
// lists and resolutionEnhanced run parallel to resolutions; every channel
// has a coupling and ranges for each coupling it has.
struct OscilloscopeCapabilities {
  uint32_t measureModes = 0;  // bit 0 stream, bit 1 block
  std::vector<uint8_t> resolutions;  // bits, ascending
  std::vector<bool> resolutionEnhanced;
  uint32_t clockSources = 0;  // bit 0 external (with frequencies), bit 1 internal
  std::vector<double> clockSourceFrequencies;
  uint32_t clockOutputs = 0;  // bit 0 disabled, bit 1 other, bit 2 fixed frequency
  std::vector<double> clockOutputFrequencies;
  std::array<uint64_t, 2> recordLengthMax{};  // per measure mode, samples
  std::array<std::vector<double>, 2> sampleRateMax;  // per measure mode and resolution
  std::array<std::vector<double>, 2> sampleRateMin;
  uint32_t segmentCountMax = 0;  // 1: no segmented measurement
  double streamDataRateMax = 0;  // bytes per second; 0: no limit
  bool hasPresamplesValid = false;
  std::vector<TriggerInputDescriptor> triggerInputs;
  std::vector<TriggerOutputDescriptor> triggerOutputs;
  std::vector<ChannelCapabilities> channels;
  uint64_t streamMemoryMax = 0;  // bytes; 0: no limit
};

}  // namespace Zorvan
