#pragma once

#include "devices/hardware_info.h"
#include "usb/device_data/eeprom_kxb.h"

#include <array>
#include <cstdint>

namespace Zorvan {

constexpr int kChannelCountKXB = 4;
constexpr int kRangeCountKXB = 9;

// A channel's resistance-mode network, in ohms (R0 is the source level).
struct ResistanceCalibrationKXB {
  double r0 = 0;
  double r1 = 0;
  double r2 = 0;
  double r3 = 0;
};

// What the device data say about the front ends; all zero when they say
// nothing.
struct CalibrationKXB {
  // Per channel and voltage range; a gain word of 32768 is a gain of 1.
  std::array<std::array<uint16_t, kRangeCountKXB>, kChannelCountKXB> offset{};
  std::array<std::array<uint16_t, kRangeCountKXB>, kChannelCountKXB> gain{};
  // 1: one 8-bit DAC shared by the channels; otherwise 16-bit words.
  uint16_t offsetDacKind = 0;
  // As the rate record states it; a unit without the record can measure at
  // no rate, one whose record states no rate (0) at the model's maxima.
  double maximumSampleRate = 0;
  bool hasRateRecord = false;
  std::array<ResistanceCalibrationKXB, kChannelCountKXB> resistance{};
  bool resistanceCalibrated = false;
};

// Walks the device-data tree into the calibration and the identity fields
// of info. Missing device or rate records end the walk without error; a
// record whose fields do not fit its value, or an unknown table layout,
// throws AbstractHardware::ENoCalibration. Records of channels the
// instrument does not have are skipped.
void readCalibrationKXB(const EepromKXB& deviceData, CalibrationKXB& calibration,
                        HardwareInfo& info);

}  // namespace Zorvan
