#pragma once

#include "devices/hardware_info.h"
#include "devices/oscilloscope_capabilities.h"

#include <cstdint>

namespace Zorvan {

// Throws std::runtime_error "unknown product id" for a product outside the
// family.
void buildOscilloscopeCapabilitiesKXF(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info);

}  // namespace Zorvan
