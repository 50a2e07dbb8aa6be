#pragma once

#include "devices/hardware_info.h"
#include "devices/oscilloscope_capabilities.h"

namespace Zorvan {

// Differential inputs by the product id the hardware info already holds.
void buildOscilloscopeCapabilitiesKXB(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info);

}  // namespace Zorvan
