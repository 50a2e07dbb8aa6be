#pragma once

#include <cstdint>

namespace Zorvan {

// The serial number of the maker's own test instrument, which may take raw
// device-data writes without being asked to; a build setting.
uint32_t factorySerialNumber();

}  // namespace Zorvan
