#pragma once

#include "devices/generator_capabilities.h"
#include "devices/hardware_info.h"
#include "devices/oscilloscope_capabilities.h"

namespace Zorvan {

// The slowest sample rate of the scope, in either mode and any resolution.
inline constexpr double kSampleRateMinKXC = 1.0;

// Channels 0 and 1 are the voltage inputs; a third channel is the
// multi-purpose input of the three-channel model. Reads only the board
// revision: early boards have a slower second channel.
void buildOscilloscopeCapabilitiesKXC(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info);
void buildGeneratorCapabilitiesKXC(GeneratorCapabilities& capabilities, const HardwareInfo& info);

}  // namespace Zorvan
