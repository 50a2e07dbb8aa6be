#pragma once

#include "devices/hardware_info.h"
#include "devices/oscilloscope_capabilities.h"

namespace Zorvan {

// The slowest sample rate of the scope.
inline constexpr double kSampleRateMinKXP = 1.0;

void buildOscilloscopeCapabilitiesKXP(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info);

}  // namespace Zorvan
