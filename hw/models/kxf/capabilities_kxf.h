#pragma once

#include "devices/hardware_info.h"
#include "devices/oscilloscope_capabilities.h"

#include <cstdint>

namespace Zorvan {

// The slowest sample rate of the scope, in either mode and any resolution.
inline constexpr double kSampleRateMinKXF = 1.0;

// Throws std::runtime_error "unknown product id" for a product outside the
// family.
void buildOscilloscopeCapabilitiesKXF(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info);

}  // namespace Zorvan
