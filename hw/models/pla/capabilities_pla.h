#pragma once

#include "devices/hardware_info.h"
#include "devices/oscilloscope_capabilities.h"

namespace Zorvan {

// The slowest sample rate of the scope, in either mode.
inline constexpr double kSampleRateMinPLA = 1.0;

void buildOscilloscopeCapabilitiesPLA(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info);

}  // namespace Zorvan
