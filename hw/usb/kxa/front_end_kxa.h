#pragma once

#include "core/data_raw_type.h"
#include "usb/kxa/eeprom_image_kxa.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Zorvan {

// The KXA's analog front end: a switch word per range and coupling (0xF0)
// and two calibrated register sets (0xF1 forms R and AB), plus the
// resistance measurement that some units have.

inline constexpr uint32_t kCouplingResistanceKXA = 4;
inline constexpr std::array<double, 9> kVoltageRangesKXA = {0.2, 0.4, 0.8, 2, 4, 8, 20, 40, 80};
inline constexpr std::array<double, 8> kResistanceRangesKXA = {100, 200, 1e3, 2e3,
                                                               1e4, 2e4, 1e5, 2e5};

// The calibrated front-end words of both channels, 12 per row; the range's
// table index + 3 selects one.
struct FrontEndTablesKXA {
  std::array<std::array<uint16_t, 12>, 2> r{};
  std::array<std::array<uint16_t, 12>, 2> r8{};
  std::array<std::array<uint16_t, 12>, 2> a{};
  std::array<std::array<uint16_t, 12>, 2> b{};
};
FrontEndTablesKXA readFrontEndTablesKXA(const EepromImageKXA& image);

struct FrontEndChoiceKXA {
  uint16_t switchWord = 0;
  size_t tableIndex = 0;
};
// std::out_of_range for a range index outside the coupling's list.
FrontEndChoiceKXA chooseFrontEndKXA(bool linkTest, uint32_t resistanceOption, uint32_t coupling,
                                    uint64_t rangeIndex);

// The values last sent to one channel; a value equal to them is not sent
// again while the FPGA keeps its configuration.
struct FrontEndCacheKXA {
  uint16_t switchWord = 0;
  uint16_t a = 0;
  uint16_t b = 0;
  uint16_t high = 0;
  uint16_t low = 0;
};

std::array<uint8_t, 4> switchCommandKXA(uint8_t channel, uint16_t switchWord);
// Form R from the table word: high byte (at least 2) and low byte.
uint16_t formRHighKXA(uint16_t word);
std::array<uint8_t, 8> formRCommandKXA(uint8_t channel, uint16_t high, uint16_t low);
std::array<uint8_t, 8> formABCommandKXA(uint8_t channel, uint16_t a, uint16_t b);

// The voltage range the resistance option measures a resistance range on,
// and which constant c_k divides; std::out_of_range outside the ranges.
double resistanceVoltageRangeKXA(uint32_t option, uint64_t rangeIndex);
size_t resistanceConstantIndexKXA(uint32_t option, uint64_t rangeIndex);

// A trigger level (part of the resistance range) as the part of the voltage
// range the FPGA compares; the level itself without an option.
double resistanceTriggerLevelKXA(uint32_t option, const std::array<double, 6>& c,
                                 uint64_t rangeIndex, double level);

// Raw samples (uint8 or uint16) to ohms as 32-bit floats in place, from the
// last sample to the first so that the wider floats can overlay them. False
// for another raw type.
bool convertResistanceSamplesKXA(void* samples, DataRawType type, uint64_t count,
                                 uint64_t rawZero, uint64_t rawMax, uint32_t option,
                                 const std::array<double, 6>& c, uint64_t rangeIndex);

}  // namespace Zorvan
