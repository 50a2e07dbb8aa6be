#pragma once

#include "devices/hardware_info.h"
#include "devices/oscilloscope_capabilities.h"

namespace Zorvan {

void buildOscilloscopeCapabilitiesKXP(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info);

}  // namespace Zorvan
