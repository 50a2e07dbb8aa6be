#pragma once

#include "usb/abstract_fx.h"
#include "usb/usb_io.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// Loads the family's FPGA configuration for a clock source (0 external,
// 1 internal) and waits until the FPGA reports itself running. Index 2
// throws std::runtime_error "Invalid clock source" without touching the
// hardware; a higher index only waits. Upload failures propagate; a
// configuration that never reports running throws
// EInitializationErrorFPGAMagicValueMismatch.
void configureFpgaKXB(AbstractFX& controller, uint32_t clockSourceIndex);

// Loads the family's controller firmware; false on any failure.
bool loadFirmwareKXB(const std::shared_ptr<USBIO>& usbio);

}  // namespace Zorvan
