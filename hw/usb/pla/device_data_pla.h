#pragma once

#include "core/eeprom_iff.h"
#include "devices/hardware_info.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Zorvan {

constexpr size_t kRangeCountPLA = 12;

// The PLA's calibration: rate and length limits of the unit and, per input
// range in range order, the front end's offset and gain words.
struct CalibrationPLA {
  double blockSampleRateMax = 0;
  double streamSampleRateMax = 0;
  uint32_t blockRecordLengthMax = 0;
  std::array<uint16_t, kRangeCountPLA> offset{};
  std::array<uint16_t, kRangeCountPLA> gain{};
};

// Takes the identification record of the older layout (serial number,
// calibration date, EVID); throws for a record shorter than its fields.
using IdentificationReaderPLA = std::function<void(const uint8_t* record, size_t length)>;

// Reads the layout of the USB product id (65, or the older 19; any other
// reads nothing) into the calibration and the hardware information. Throws
// a std::exception for device data that fail a check; the calibration is
// then left as it was.
void readDeviceDataPLA(const EepromIFF& deviceData, uint16_t usbProductId,
                       CalibrationPLA& calibration, HardwareInfo& info,
                       const IdentificationReaderPLA& readIdentification);

}  // namespace Zorvan
