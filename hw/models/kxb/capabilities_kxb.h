#pragma once

#include "devices/hardware_info.h"
#include "devices/oscilloscope_capabilities.h"

namespace Zorvan {

// The slowest sample rate of the scope, in either mode and any resolution.
inline constexpr double kSampleRateMinKXB = 1.0;

// Differential inputs by the product id the hardware info already holds.
void buildOscilloscopeCapabilitiesKXB(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info);

}  // namespace Zorvan
