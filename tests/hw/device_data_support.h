#pragma once

#include "core/eeprom_iff.h"
#include "core/iff_chunk.h"
#include "instruments/memory_controller.h"
#include "support/bytes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zorvan::Test {

// Runs a device-data builder of tests/instruments/fixtures with the given
// arguments and returns the bytes it wrote.
std::vector<uint8_t> buildDeviceData(const std::string& builder, const std::string& arguments);

// The serial number of the builders' sample tree, or 0 when the tree is not
// the sample tree.
uint32_t sampleTreeSerial(const EepromIFF& data);

// A 4 KiB EEPROM controller of the given family holding the bytes.
std::shared_ptr<MemoryController> controllerWith(const std::vector<uint8_t>& eeprom,
                                                 ControllerFamily family = ControllerFamily::FX2);

}  // namespace Zorvan::Test
