#pragma once

#include "core/eeprom_iff.h"
#include "devices/hardware_info.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Zorvan {

// One voltage channel's calibration: gain codes per ADC mode (one
// seven-bit ones'-complement code per converter core and range), offset
// words per mode and range, temperature coefficients per mode and the
// resistance source's data.
struct KxcChannelCalibration {
  std::array<uint8_t, 72> gainsMode0{};  // channel 0 only
  std::array<uint8_t, 36> gainsMode1{};
  std::array<uint8_t, 18> gainsMode2{};
  std::array<uint8_t, 18> gainsMode3{};
  std::array<uint16_t, 36> offsets{};  // mode-major: 4 modes x 9 ranges
  std::array<double, 4> temperatureCoefficients{};
  // As stored: 16 bytes (kinds 1 and 2) or 32 (kind 3); empty without.
  std::vector<uint8_t> resistanceSource;
};

// What the KXC scope reads of its device data.
struct KxcCalibration {
  // Index 0 for 8 and 12 bits, 2 for 14 bits (and 1/16 of it for 16).
  std::array<double, 3> maxSampleRates{5e8, 2e8, 1e8};
  // Bytes per second as stated: whether it states a rate depends on the
  // scope's channels, which the scope knows.
  double maxStreamRate = 4e7;
  uint32_t maxRecordLength = 0x3FFFC00;
  // Full-scale control per ADC mode.
  std::array<uint8_t, 4> fullScale{};
  // Per resolution 8, 12, 14, 16 bits.
  std::array<uint16_t, 4> rawMinimum{0, 0, 0, 0};
  std::array<uint16_t, 4> rawZero{128, 2048, 8192, 32768};
  std::array<uint16_t, 4> rawMaximum{255, 4095, 16383, 65535};
  // 1/256 degree Celsius; 0x8000 for none.
  int16_t calibrationTemperature = INT16_MIN;
  double oscillatorOffset = 0;
  bool oscillatorOffsetValid = false;
  std::array<KxcChannelCalibration, 2> channels;
  // 0 none, 1 "EOHM", 2 "EOH2", 3 "EOH3".
  uint16_t resistanceKind = 0;
  // The scope-level resistance-source words (kind 3).
  std::optional<std::array<uint16_t, 5>> resistanceSourceWords;
  // The third channel's block; empty without.
  std::vector<uint8_t> thirdChannel;
};

// The identification part of the device data.
struct KxcIdentification {
  std::vector<uint8_t> record;  // "EIDT", at least 34 bytes
  std::optional<std::string> nameSuffix;
  std::optional<PcbVersion> pcbVersion;
  std::optional<uint8_t> flags;
};

// Checks the root and parses the identification chunks; answers the root.
// Throws std::logic_error "Invalid root", std::length_error "Invalid size"
// or IffChunk::EChunkMissing.
const IffChunk& parseIdentificationKXC(const EepromIFF& deviceData, KxcIdentification& identification);

// Parses the device-data tree. Throws std::logic_error "Invalid root",
// std::length_error "Invalid size" or IffChunk::EChunkMissing for device
// data that lacks what the scope needs.
void parseDeviceDataKXC(const EepromIFF& deviceData, KxcCalibration& calibration,
                        KxcIdentification& identification);

struct KxcRawRange {
  uint64_t minimum = 0;
  uint64_t zero = 0;
  uint64_t maximum = 0;
  bool maximumReachable = false;
};

// The raw codes of a resolution in an ADC mode (mode 3 at 12 bits samples
// with the 14-bit converter codes, shifted down by 2).
KxcRawRange rawRangeKXC(const KxcCalibration& calibration, uint8_t resolution, uint32_t adcMode);

}  // namespace Zorvan
