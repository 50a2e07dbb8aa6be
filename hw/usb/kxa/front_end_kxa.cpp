/*
 * Works out a KXA channel's front-end settings: the switch word and table index for a range, the
 * command blocks sent for them, and the conversion between resistance and voltage for trigger
 * levels and samples. One range table supplies the switch word, voltage range and constant for a
 * resistance range, so the hardware setting and the arithmetic must be changed together there. The
 * trigger formulas are the inverse of the sample formulas.
 */
#include "usb/kxa/front_end_kxa.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Zorvan {

namespace {

constexpr std::array<uint16_t, 9> kVoltageSwitchWordsKXA = {
  0x8012, 0x4012, 0x2012, 0x8401, 0x4401, 0x2401, 0x8204, 0x4204, 0x2204};
constexpr uint16_t kDcCouplingBitKXA = 0x0020;

struct ResistanceRangeKXA {
  uint16_t switchWord[2];     // option 1, option 2
  size_t tableIndex;
  size_t voltageRange[2];     // option 1, option 2
  size_t constantIndex[2];    // option 1, option 2
};

constexpr std::array<ResistanceRangeKXA, 8> kResistanceRangeTableKXA = {{
  {{0x8832, 0x4832}, 1, {0, 1}, {5, 4}},
  {{0x8832, 0x2832}, 2, {0, 2}, {5, 4}},
  {{0x4832, 0x8C21}, 3, {1, 3}, {5, 4}},
  {{0x2832, 0x4C21}, 4, {2, 4}, {5, 4}},
  {{0x8C21, 0x4132}, 1, {3, 1}, {5, 5}},
  {{0x8C21, 0x2132}, 2, {3, 2}, {5, 5}},
  {{0x4C21, 0x8521}, 3, {4, 3}, {5, 5}},
  {{0x4C21, 0x4521}, 4, {4, 4}, {5, 5}},
}};

// Option 0 lands in the first column as well, so a caller that must tell it apart has to check
// first, as chooseFrontEndKXA does.
size_t optionColumnKXA(uint32_t option) { return option == 2 ? 1 : 0; }

// A table is two rows of 12 words, 24 bytes each: the one at offset 27 has its rows at 27 and 51
// and ends where the next begins, at 75.
std::array<std::array<uint16_t, 12>, 2> frontEndRowsKXA(const EepromImageKXA& image,
                                                        size_t offset) {
  return {image.u16Row<12>(offset), image.u16Row<12>(offset + 24)};
}

}  // namespace

FrontEndTablesKXA readFrontEndTablesKXA(const EepromImageKXA& image) {
  FrontEndTablesKXA tables;
  tables.r = frontEndRowsKXA(image, EepromImageKXA::tableROffset);
  tables.r8 = frontEndRowsKXA(image, EepromImageKXA::tableR8Offset);
  tables.a = frontEndRowsKXA(image, EepromImageKXA::tableAOffset);
  tables.b = frontEndRowsKXA(image, EepromImageKXA::tableBOffset);
  return tables;
}

FrontEndChoiceKXA chooseFrontEndKXA(bool linkTest, uint32_t option, uint32_t coupling,
                                    uint64_t rangeIndex) {
  // The link test overrides coupling and range; only the option matters to it.
  if (linkTest) {
    if (option == 1)
      return {0x4C21, 4};
    if (option == 2)
      return {0x4521, 4};
    return {0, 7};
  }
  if (coupling == kCouplingResistanceKXA) {
    // The lookup comes before the option check, so a range index of 8 or more throws
    // std::out_of_range even without an option.
    const auto& range = kResistanceRangeTableKXA.at(rangeIndex);
    if (option != 1 && option != 2)
      return {0, static_cast<size_t>(rangeIndex)};
    return {range.switchWord[optionColumnKXA(option)], range.tableIndex};
  }
  uint16_t word = kVoltageSwitchWordsKXA.at(rangeIndex);
  // Coupling 0 adds the DC bit to the word, turning 0x8012 into 0x8032.
  if (coupling == 0)
    word |= kDcCouplingBitKXA;
  return {word, static_cast<size_t>(rangeIndex)};
}

// The word goes low byte first, unlike in the 0xF1 blocks: 0x8012 for channel 1 gives F0 01 12 80.
std::array<uint8_t, 4> switchCommandKXA(uint8_t channel, uint16_t switchWord) {
  return {0xF0, channel, static_cast<uint8_t>(switchWord), static_cast<uint8_t>(switchWord >> 8)};
}

// The floor of 2 is needed because formRCommandKXA subtracts 2 from this value, which would
// otherwise wrap around.
uint16_t formRHighKXA(uint16_t word) { return std::max<uint16_t>(word >> 8, 2); }

std::array<uint8_t, 8> formRCommandKXA(uint8_t channel, uint16_t high, uint16_t low) {
  // Bits 8 to 11 of the second and third words are replaced by a fixed tag; the first goes out as
  // it is. High 0x0010 and low 0x0034 give 0x0010, 0x040E and 0x0234.
  const uint16_t words[3] = {high, static_cast<uint16_t>(((high - 2) & 0xF0FF) | 0x0400),
                             static_cast<uint16_t>((low & 0xF0FF) | 0x0200)};
  std::array<uint8_t, 8> block{0xF1, channel};
  for (size_t i = 0; i < 3; ++i) {
    block[2 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
    block[3 + 2 * i] = static_cast<uint8_t>(words[i]);
  }
  return block;
}

std::array<uint8_t, 8> formABCommandKXA(uint8_t channel, uint16_t a, uint16_t b) {
  // Here a is sent twice, one step up and one step down, under different tags: a 0x0020 and b
  // 0x0034 give 0x0121, 0x051F and 0x0334.
  const uint16_t words[3] = {static_cast<uint16_t>(((a + 1) & 0xF0FF) | 0x0100),
                             static_cast<uint16_t>(((a - 1) & 0xF0FF) | 0x0500),
                             static_cast<uint16_t>((b & 0xF0FF) | 0x0300)};
  std::array<uint8_t, 8> block{0xF1, channel};
  for (size_t i = 0; i < 3; ++i) {
    block[2 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
    block[3 + 2 * i] = static_cast<uint8_t>(words[i]);
  }
  return block;
}

double resistanceVoltageRangeKXA(uint32_t option, uint64_t rangeIndex) {
  return kVoltageRangesKXA.at(
    kResistanceRangeTableKXA.at(rangeIndex).voltageRange[optionColumnKXA(option)]);
}

size_t resistanceConstantIndexKXA(uint32_t option, uint64_t rangeIndex) {
  return kResistanceRangeTableKXA.at(rangeIndex).constantIndex[optionColumnKXA(option)];
}

double resistanceTriggerLevelKXA(uint32_t option, const std::array<double, 6>& c,
                                 uint64_t rangeIndex, double level) {
  if (option != 1 && option != 2)
    return level;
  const double r = level * kResistanceRangesKXA.at(rangeIndex);
  double v = 0;
  // A threshold at or below zero skips the division and keeps 0 V, which comes out as level 0.5.
  if (r > 0) {
    if (option == 1) {
      v = c[0] * c[3] * (c[2] + r) /
          (r * c[3] + c[2] * c[3] + c[5] * r + c[5] * c[2] + c[3] * c[5]);
    } else {
      const double ck = c[resistanceConstantIndexKXA(option, rangeIndex)];
      // With c0 = 3 and ck, c3 and r all 1000, this is 3000 / 3000 = 1 V.
      v = c[0] * r / (ck + r + r * ck / c[3]);
    }
  }
  // Maps the voltage to the trigger scale, where 0 V is 0.5 and the full range is 1: 1 V in a 4 V
  // range gives 0.625.
  return v / resistanceVoltageRangeKXA(option, rangeIndex) * 0.5 + 0.5;
}

// Converts in place from 1 or 2 bytes per sample to a 4-byte float, so the buffer must have room
// for 4 * count bytes. rawMax must be greater than rawZero, as their unsigned difference is a
// divisor.
bool convertResistanceSamplesKXA(void* samples, DataRawType type, uint64_t count,
                                 uint64_t rawZero, uint64_t rawMax, uint32_t option,
                                 const std::array<double, 6>& c, uint64_t rangeIndex) {
  if (type != DataRawType::UInt8 && type != DataRawType::UInt16)
    return false;
  const auto rangeValue = static_cast<float>(kResistanceRangesKXA.at(rangeIndex));
  const double step = resistanceVoltageRangeKXA(option, rangeIndex) /
                      static_cast<double>(rawMax - rawZero);
  const double ck = c[resistanceConstantIndexKXA(option, rangeIndex)];
  // A voltage this close to c0 is taken as an open input and reported as the range's maximum. With
  // c0 = 3 that starts at 2.55 for option 2 and at 2.8 otherwise.
  const double open = option == 2 ? c[0] - 0.45 : c[0] - 0.2;
  auto* bytes = static_cast<uint8_t*>(samples);
  // Going from the last sample down keeps the wider results from overwriting samples that are
  // still to be read.
  for (uint64_t i = count; i-- > 0;) {
    double raw;
    if (type == DataRawType::UInt8) {
      raw = bytes[i];
    } else {
      uint16_t value;
      std::memcpy(&value, bytes + 2 * i, sizeof value);
      raw = value;
    }
    const double v = (raw - static_cast<double>(rawZero)) * step;
    float ohms = rangeValue;
    if (!(v >= open)) {
      const double r = option == 2 ? v / ((c[0] - v) / ck - v / c[3])
                                   : 1.0 / ((c[0] - v) / (v * c[5]) - 1.0 / c[3]) - c[2];
      // The comparison is false for a NaN too, so it becomes 0 just like a negative result.
      const double positive = r > 0 ? r : 0.0;
      ohms = static_cast<float>(std::min(static_cast<double>(rangeValue), positive));
    }
    std::memcpy(bytes + 4 * i, &ohms, sizeof ohms);
  }
  return true;
}

}  // namespace Zorvan
