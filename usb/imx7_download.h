#pragma once

#include "usb_device.h"

#include <cstdint>
#include <optional>

namespace Zorvan::Usb {

// The address an SPL image is written to and started at: the load address
// in its image vector table. Nothing for an image shorter than the table,
// one without the table's tag, with a device configuration data pointer, or
// too large for the protocol's 32-bit count.
std::optional<uint32_t> splTargetAddress(const uint8_t* image, uint64_t size);

// The address a U-Boot image with its legacy header is written to and
// started at: its load address less the 64-byte header. Nothing for an
// image shorter than the header, one without its magic, a load address
// below 64 or a size beyond 32 bits.
std::optional<uint32_t> ubootTargetAddress(const uint8_t* image, uint64_t size);

// Serial download of an i.MX7 over HID reports: writes the image to its
// target address and jumps there. 0 when the processor took the jump (no
// status report follows it), -1 for any failure, a bad image included
// (found before anything is sent).
int imx7LoadSpl(AbstractUsbDevice& device, const uint8_t* image, uint64_t size);
int imx7LoadUboot(AbstractUsbDevice& device, const uint8_t* image, uint64_t size);

}  // namespace Zorvan::Usb
