#pragma once

#include "core/eeprom_iff.h"
#include "usb/kxc/calibration_kxc.h"

#include <array>
#include <cstdint>

namespace Zorvan {

// The generator list of the KXC family's device data: DAC codes and the
// volts they make, for three amplitude ranges and the offset from -12 V to
// +12 V in whole volts.
struct KxcGeneratorCalibration {
  static constexpr size_t rangeCount = 3;
  static constexpr size_t amplitudePoints = 12;
  static constexpr size_t offsetPoints = 25;
  static constexpr size_t fineOffsetPoints = 16;

  // Coarse offset codes at -12, -11, ..., +12 V.
  std::array<uint16_t, offsetPoints> offsetCoarse{};
  // Old form: fine offset codes at the same voltages.
  std::array<uint16_t, offsetPoints> offsetFine{};
  // New form: fine offset codes per range and amplitude point.
  std::array<std::array<uint16_t, fineOffsetPoints>, rangeCount> offsetFineByAmplitude{};
  bool newForm = false;
  // Coarse amplitude codes and the volts they give, per range.
  std::array<std::array<uint16_t, amplitudePoints>, rangeCount> amplitudeCodes{};
  std::array<std::array<double, amplitudePoints>, rangeCount> amplitudeValues{};
  // Old form: offset error per range and amplitude point, volts.
  std::array<std::array<double, fineOffsetPoints>, rangeCount> offsetCorrections{};
  // Per range, hertz; 0 for none.
  std::array<double, rangeCount> cornerFrequencies{};
  double maxSampleFrequency = 2.4e8;
  double maxSignalFrequency = 3e7;
  uint32_t dataLengthLimit = 0x4000000;
};

// Parses the identification and the generator list. Throws
// std::logic_error "Invalid root", std::length_error "Invalid size" or
// IffChunk::EChunkMissing for device data the generator cannot use.
void parseGeneratorCalibrationKXC(const EepromIFF& deviceData, KxcGeneratorCalibration& calibration,
                                  KxcIdentification& identification);

}  // namespace Zorvan
