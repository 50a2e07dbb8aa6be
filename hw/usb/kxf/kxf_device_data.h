#pragma once

#include "core/eeprom_iff.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Zorvan {

// What the device data say about one channel.
struct KxfChannelData {
  bool earthLock = false;   // ECHS
  bool linkTest = false;    // ECHC
  bool echeFlag = false;    // ECHE
  bool resistance = false;  // EOHM, or EOH2 with ECHO
  std::array<float, 4> bandwidths{};
  std::array<uint8_t, 68> resistanceRecord{};
};

// The identity and calibration of a KXF as its device data give them.
struct KxfDeviceData {
  static constexpr uint32_t branchGainsSize = 120;
  static constexpr uint32_t rangeAdjustmentsSize = 2592;
  static constexpr uint32_t fullScaleSize = 590;
  static constexpr uint32_t offsetsSize = 1350;

  uint32_t calibrationDate = 0;
  uint32_t serialNumber = 0;
  uint32_t evid = 2;
  uint8_t ewar = 0;
  std::string nameSuffix;
  uint32_t pcbVersion = 0;
  std::vector<uint8_t> resolutions{8, 12, 14, 16};
  double frequencyOffset = 0.0;
  bool frequencyOffsetApplies = true;
  // Whether the data hold a measured offset at all: the clock set-up
  // treats a missing one as an offset of 0 that applies, but a combination
  // that corrects clocks itself must know that none was stored.
  bool frequencyOffsetStored = false;
  // One that cannot carry the slowest stream of the four channels states
  // none: the default holds.
  double maxStreamDataRate = 2e8;
  uint32_t maxBlockRecordLength = 256000000;
  bool ehss = false;
  // By resolution and interleave: 8 bit on 1, 2, 4 channels, then 12 bit;
  // as stated, and one that states no rate limits nothing.
  std::array<double, 6> maxSampleRates{};
  std::vector<uint8_t> branchGains = std::vector<uint8_t>(branchGainsSize);
  std::vector<uint8_t> rangeAdjustments = std::vector<uint8_t>(rangeAdjustmentsSize);
  std::vector<uint8_t> fullScale = std::vector<uint8_t>(fullScaleSize);
  std::vector<uint8_t> offsets = std::vector<uint8_t>(offsetsSize);
  // 0 none, 1 EOHM records, 2 EOH2 records.
  uint16_t resistanceKind = 0;
  std::array<KxfChannelData, 4> channels{};
};

// Reads the tree; every missing, short or inconsistent part throws
// AbstractHardware::ENoCalibration.
KxfDeviceData parseKxfDeviceData(const EepromIFF& deviceData);

}  // namespace Zorvan
