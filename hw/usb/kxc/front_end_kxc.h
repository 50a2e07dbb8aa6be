#pragma once

#include "devices/oscilloscope_settings.h"
#include "usb/kxc/calibration_kxc.h"

#include <array>
#include <chrono>
#include <cstdint>

namespace Zorvan {

// Where a resistance range of channel 0 or 1 is measured: the voltage range
// (calibration index) across the source and the source setting that drives
// it. Throws std::out_of_range for a range the calibration kind lacks.
struct KxcResistanceRoute {
  uint64_t calibrationIndex = 0;
  uint8_t sourceBits = 0;
  // Which series resistor of the source data serves the range (0 or 1).
  unsigned seriesSelector = 0;
};
KxcResistanceRoute resistanceRouteKXC(uint16_t resistanceKind, uint64_t resistanceRange);

// What the front end of channel 0 or 1 is set to for a start.
struct KxcFrontEndChoice {
  uint8_t relay = 0;
  uint64_t calibrationIndex = 0;
  // The kind-3 source is set (resistance coupling outside LinkTest runs).
  bool drivesOhmSource = false;
  uint64_t resistanceRange = 0;
  // What the scope keeps as the channel's coupling and range index.
  uint32_t storedCoupling = 0;
  uint64_t storedRange = 0;
};
// linkTestPhase: 1 in the first LinkTest phase. Throws std::out_of_range for
// a range index beyond the front end's ranges.
KxcFrontEndChoice frontEndChoiceKXC(const ChannelSettings& channel, bool linkTest,
                                    uint32_t linkTestPhase, uint16_t resistanceKind);

// Bits 0-1 of the relay byte: the resistance source.
constexpr uint8_t kOhmSourceBitsKXC = 0x03;
// How long the input settles after the source is switched off, by the new
// calibration index.
std::chrono::milliseconds ohmSourceSettleKXC(uint64_t calibrationIndex);

// Channel c's gain codes for an ADC mode and calibration index, written into
// its bytes of the converter's eight (all eight in mode 0). Throws
// std::runtime_error "Should not happen!" for ADC mode 2 or beyond.
void gainCodesKXC(const KxcCalibration& calibration, unsigned channel, uint32_t adcMode,
                  uint64_t calibrationIndex, std::array<uint8_t, 8>& codes);
// The offset converter's word for an ADC mode and calibration index.
uint16_t offsetWordKXC(const KxcChannelCalibration& channel, uint32_t adcMode,
                       uint64_t calibrationIndex);

// The third channel's front-end word, offset pair and trim pair from its
// calibration block. Throws std::out_of_range for a range index beyond the
// tables or a block too short for them.
struct KxcThirdChannelSetting {
  uint16_t frontEnd = 0;
  uint32_t offsets = 0;
  uint16_t trims = 0;
};
KxcThirdChannelSetting thirdChannelSettingKXC(const std::vector<uint8_t>& block,
                                              const ChannelSettings& channel, uint32_t adcMode);

}  // namespace Zorvan
