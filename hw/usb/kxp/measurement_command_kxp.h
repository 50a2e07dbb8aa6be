#pragma once

#include "usb/kxp/device_data_kxp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Zorvan {

constexpr size_t kRangeCountKXP = 9;

// The record object I/O hands over for the instrument's private settings:
// four levels in volts, a byte, a word, two times in seconds and two
// frequencies in hertz.
struct PrivateParametersKXP {
  static constexpr size_t size = 36;
  std::array<float, 4> levels{};  // PA, PB, PC, PD
  uint8_t p16 = 0;
  uint16_t p18 = 0;
  float pg = 0;
  float ph = 0;
  float pi = 0;
  float pj = 0;
};

// The record of its 36 bytes; empty when one of its floats is not finite.
std::optional<PrivateParametersKXP> parsePrivateParametersKXP(const uint8_t* bytes);

// The raw values that minus and plus the range map to, for a range index
// (0 to 8, else std::out_of_range) and a clock index.
struct RawWindowKXP {
  int64_t minimum = 0;
  int64_t maximum = 0;
};
RawWindowKXP rawWindowKXP(const CalibrationKXP& calibration, uint32_t clockIndex,
                          uint64_t rangeIndex);

// Relay byte of a range index's group.
uint8_t relayByteKXP(uint64_t rangeIndex);

struct MeasurementInputsKXP {
  uint16_t maxPacketSize = 0;
  uint32_t clockIndex = 0;
  uint32_t divider = 1;
  bool channelEnabled = false;
  uint64_t rangeIndex = 0;
  // Null while the private parameters are not enabled.
  const PrivateParametersKXP* parameters = nullptr;
};

using MeasurementCommandKXP = std::array<uint8_t, 29>;
MeasurementCommandKXP buildMeasurementCommandKXP(const MeasurementInputsKXP& inputs,
                                                 const CalibrationKXP& calibration);

}  // namespace Zorvan
