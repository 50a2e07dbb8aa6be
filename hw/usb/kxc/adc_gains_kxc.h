#pragma once

#include "usb/fx2.h"
#include "usb/kxc/converter_kxc.h"

#include <array>
#include <cstdint>

namespace Zorvan {

// The converter's full-scale control and per-core gain codes (seven-bit
// ones'-complement, bit 6 the sign), corrected for the board temperature by
// the factors g0 (channel 0's cores b0..b3) and g1 (b4..b7). In ADC mode 0
// all eight cores serve channel 0; in mode 3 only b0, b1, b4 and b5 are
// used. A factor that is not finite means no correction, and the full-scale
// search gives up after 64 steps either way.
std::array<SpiTriple, 5> adcGainTriplesKXC(uint32_t adcMode, int fullScale,
                                           std::array<uint8_t, 8> codes, double g0, double g1);
// Throws std::runtime_error when the controller refuses the message.
void setAdcGains(FX2& controller, uint32_t adcMode, int fullScale,
                 const std::array<uint8_t, 8>& codes, double g0, double g1);

// The seven-bit ones'-complement gain code and back; values beyond +-63 are
// clamped.
int decodeGainCodeKXC(uint8_t code);
uint8_t encodeGainCodeKXC(int value);

}  // namespace Zorvan
