#pragma once

#include "usb/fx2.h"

#include <array>
#include <cstdint>
#include <span>

namespace Zorvan {

// One register write of the KXC's analog-to-digital converter.
struct SpiTriple {
  uint8_t reg;
  uint16_t value;
};

// The converter's SPI port behind the controller.
constexpr uint8_t kConverterSpiSelectorKXC = 2;

// Sends the writes in one SPI transfer: each value big-endian after its
// register, every byte bit-reversed as the converter reads them. At most 20
// triples; false when the controller refused the transfer.
bool writeSpiTriples(FX2& controller, std::span<const SpiTriple> triples);

// The converter's set-up for an ADC mode (0..3); bit 2 of the enabled
// channel mask (the third channel) selects its other input routing.
std::array<SpiTriple, 10> adcSetupTriplesKXC(uint32_t adcMode, uint8_t channelMask);
// Throws std::runtime_error when the controller refuses it.
void sendAdcSetup(FX2& controller, uint32_t adcMode, uint8_t channelMask);

// The board temperature in degrees Celsius.
float readTemperature(FX2& controller);

// Hands the resistance source its five calibration words (command 0xF3);
// false when the command failed or the controller refused it.
bool sendOhmSourceCalibration(FX2& controller, const std::array<uint16_t, 5>& words);

}  // namespace Zorvan
