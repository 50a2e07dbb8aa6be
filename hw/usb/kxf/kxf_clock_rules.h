#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace Zorvan {

// The clock chip's fractional-N setting: the reference times
// (integerPart + numerator / denominator) is the sample clock's VCO.
struct KxfClockFraction {
  int64_t integerPart = 0;
  int64_t numerator = 0;
  int64_t denominator = 1;
  bool operator==(const KxfClockFraction&) const = default;
};

// Equal for the clock cache: both infinite alike, both below 1e-12, or
// within a relative DBL_EPSILON.
bool kxfClockValuesEqual(double a, double b);

// The fraction for a clock request: the fixed default, the external
// reference's 200, or the nearest fraction (denominator below 2^20) to the
// VCO of 4 GHz corrected by offset and trim in ppm over the reference.
// Non-finite offsets and trims count as 0; the ratio is kept where its
// integer part fits the chip's 8 bits. A non-zero numerator is scaled up
// to the 20-bit registers.
KxfClockFraction kxfClockFraction(uint32_t clockSource, uint64_t frequencyIndex,
                                  bool combineTriggerOutput, double frequencyOffset,
                                  bool offsetApplies, double userTrim,
                                  double referenceFrequency);

// The output divider's code by clock index; 4 throws std::runtime_error
// "Should not happen!".
uint8_t kxfOutputDividerCode(uint32_t clockIndex);

// The 18 clock-chip records of a setting, in the order they are written.
std::vector<std::pair<uint16_t, uint8_t>> kxfClockChipRecords(const KxfClockFraction& fraction,
                                                              uint8_t dividerCode,
                                                              uint32_t clockIndex,
                                                              uint32_t clockSource,
                                                              uint64_t frequencyIndex,
                                                              uint32_t clockOutput);

// The main microcontroller's clock routing byte.
uint8_t kxfClockRoutingByte(uint32_t clockSource, uint32_t clockOutput, bool cabledCombine,
                            bool combineTriggerInput);

// The ADC's input selection word for a mode and channel mask; differential
// tells which channels are differential.
uint32_t kxfAdcInputWord(uint32_t mode, uint8_t channelMask,
                         const std::array<bool, 4>& differential);

}  // namespace Zorvan
