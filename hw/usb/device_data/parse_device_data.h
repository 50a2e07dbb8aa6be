#pragma once

#include "core/eeprom_iff.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// The chunk tree of device data, or empty when the bytes do not parse:
// bad device data is an invalid EEPROM, never an exception.
std::shared_ptr<EepromIFF> parseDeviceData(const uint8_t* bytes, uint32_t length);

}  // namespace Zorvan
