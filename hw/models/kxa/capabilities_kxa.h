#pragma once

#include "devices/generator_capabilities.h"
#include "devices/hardware_info.h"
#include "devices/oscilloscope_capabilities.h"

#include <cstdint>

namespace Zorvan {

// The slowest sample rate of the scope (its 8-bit block mode runs at full
// rate only).
inline constexpr double kSampleRateMinKXA = 1.0;

void buildOscilloscopeCapabilitiesKXA(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info);
// The external generator trigger exists from serial 12941 on, and on demos.
void buildGeneratorCapabilitiesKXA(GeneratorCapabilities& capabilities, const HardwareInfo& info);

// Removes one resolution with its entries of every per-resolution table;
// std::out_of_range "value not found" when the record does not have it.
void removeResolutionKXA(OscilloscopeCapabilities& capabilities, uint8_t resolution);

}  // namespace Zorvan
