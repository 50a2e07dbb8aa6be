#pragma once

#include "core/eeprom_iff.h"
#include "devices/hardware_info.h"

#include <array>
#include <cstdint>

namespace Zorvan {

// The KXP's calibration: the raw values at minus and plus the range group's
// full scale, per sample clock and range group, in the order (clock 0,
// group 0), (clock 0, group 1), (clock 1, group 0), (clock 1, group 1).
struct CalibrationKXP {
  double maxSampleRate = 0;
  uint32_t maxRecordLength = 0;
  std::array<int16_t, 4> dataMin{};
  std::array<int16_t, 4> dataMax{};
};

// Reads identity and calibration; throws a std::exception for device data
// that fail a check (the driver turns it into ENoCalibration). Nothing is
// written to calibration when it throws.
void readDeviceDataKXP(const EepromIFF& deviceData, CalibrationKXP& calibration,
                       HardwareInfo& info);

}  // namespace Zorvan
