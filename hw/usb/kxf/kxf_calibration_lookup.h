#pragma once

#include "usb/kxf/kxf_device_data.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Zorvan {

// A channel's calibration for one ADC mode: front-end offset code, raw span
// around the zero code and, where the mode has one, the ADC full scale.
struct KxfChannelCalibration {
  uint16_t offset = 0x800;
  uint32_t span = 0;
  std::optional<uint8_t> fullScale;
};

// The row of a channel (row 0 to 8, bandwidth 0 to 3) in the device-data
// tables for an ADC mode, with the enabled channels in channel order.
// Throws std::runtime_error "Should not happen!" for mode 6 and
// std::out_of_range for a row or bandwidth the tables do not have.
KxfChannelCalibration lookUpKxfCalibration(const KxfDeviceData& data, uint32_t adcMode,
                                           uint8_t resolution,
                                           const std::vector<uint16_t>& enabled, uint16_t channel,
                                           uint64_t row, uint64_t bandwidth);

// The ADC's eight branch fine gains for a mode and the enabled channels.
std::array<int8_t, 8> kxfBranchGains(const KxfDeviceData& data, uint32_t adcMode,
                                     const std::vector<uint16_t>& enabled);

}  // namespace Zorvan
