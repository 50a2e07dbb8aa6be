#pragma once

#include <cstdint>
#include <span>

namespace Zorvan::Usb {

// The FX2 second-stage loader (fx2_second_stage_loader.asm, assembled in the
// build) as binary Intel HEX records, all at or below 0x2FFF.
std::span<const uint8_t> fx2SecondStageLoader();

}  // namespace Zorvan::Usb
