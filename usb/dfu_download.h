#pragma once

#include "usb_device.h"

#include <chrono>
#include <cstdint>

namespace Zorvan::Usb {

using DfuProgress = void (*)(void* userData, double fraction);

// USB DFU 1.1 download to interface 0: blocks of 4096 bytes numbered from 0
// (16 bits, wrapping), each followed by GETSTATUS polls until the device is
// idle again or in its error state, then a zero-length block and a last
// GETSTATUS. A device that stays busy longer than pollLimit for one block
// gives the time-out status.
int dfuDownload(AbstractUsbDevice& device, const uint8_t* data, uint64_t size,
                DfuProgress progress, void* userData,
                std::chrono::milliseconds pollLimit = std::chrono::seconds(10));

}  // namespace Zorvan::Usb
