#pragma once

#include <cstdint>

namespace Zorvan {

class AbstractHardware;

// Whether a wireless trigger module is fitted, and its band: 0 (433 MHz),
// 1 (868 MHz) or 2 (915 MHz).
struct WirelessTriggerModuleInfo {
  bool present = false;
  uint32_t band = 0;
};

// Reads the module's two controller identification registers and its band
// register through the scope's object I/O. A module is present when both
// controllers read 0 or both read 3. Never throws: a failed or rejected
// read, or a band code the library does not know, gives {false, 0}.
WirelessTriggerModuleInfo detectWirelessTriggerModule(AbstractHardware& hardware) noexcept;

}  // namespace Zorvan
