/*
 * Computes register values for the clock chip, the clock routing and the ADC inputs without
 * touching hardware or keeping state. For a clock change, kxfClockFraction yields integer part,
 * numerator and denominator, and kxfClockChipRecords spreads them over the chip's registers
 * together with the divider code. The routing byte and the ADC input word are independent of that
 * path.
 */
#include "usb/kxf/kxf_clock_rules.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace Zorvan {
namespace {

constexpr double kKxfVco = 4000000000.0;
// An exclusive bound, while kKxfRegisterLimit is inclusive; both describe the 20 bits that
// numerator and denominator have in the registers.
constexpr int64_t kKxfDenominatorLimit = 0x100000;
constexpr int64_t kKxfRegisterLimit = 0xFFFFF;
constexpr double kKxfTiny = 1e-12;
// Indexed by channel, with the bits running downwards from channel 0.
constexpr uint32_t kKxfInputValue[4] = {0x10, 0x08, 0x04, 0x02};

double kxfFiniteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

// Continued-fraction expansion of |x| with the sign of x on the numerator.
KxfClockFraction kxfExpand(double x) {
  double v = std::fabs(x);
  double a = std::trunc(v);
  int64_t p1 = 1, p2 = 0, q1 = 0, q2 = 1;
  int64_t p = 0, q = 1;
  for (;;) {
    const auto ai = static_cast<int64_t>(a);
    p = p1 * ai + p2;
    q = q1 * ai + q2;
    if (kxfClockValuesEqual(v, a))
      break;
    v = 1.0 / (v - a);
    // Bounds the next term so that the cast and the products below stay within 64 bits.
    if (v > 2147483647.0)
      break;
    a = std::trunc(v);
    if (q * static_cast<int64_t>(a) + q1 >= kKxfDenominatorLimit)
      break;
    p2 = p1;
    p1 = p;
    q2 = q1;
    q1 = q;
  }
  if (x < 0)
    p = -p;
  KxfClockFraction f;
  f.integerPart = p / q;
  f.numerator = p - (f.integerPart & 0xFF) * q;
  f.denominator = q;
  return f;
}

}  // namespace

// Relative comparison that treats values below 1e-12 as equal zeros. Infinities are handled first
// because their difference would be NaN; a NaN equals nothing, so a NaN trim always makes setClock
// reprogram.
bool kxfClockValuesEqual(double a, double b) {
  if (std::isinf(a) || std::isinf(b))
    return a == b;
  if (std::fabs(a) < kKxfTiny && std::fabs(b) < kKxfTiny)
    return true;
  return std::fabs(a - b) <= DBL_EPSILON * std::max(std::fabs(a), std::fabs(b));
}

KxfClockFraction kxfClockFraction(uint32_t clockSource, uint64_t frequencyIndex,
                                  bool combineTriggerOutput, double frequencyOffset,
                                  bool offsetApplies, double userTrim,
                                  double referenceFrequency) {
  // The default is 4e9 / 16369000 exactly: 244 + 5964 / 16369.
  KxfClockFraction f{244, 0x174C, 0x3FF1};
  if (clockSource == 0 && frequencyIndex == 0)
    f = {200, 0, 1};
  if (clockSource == 1 && !combineTriggerOutput) {
    const double offset = offsetApplies ? kxfFiniteOrZero(frequencyOffset) : 0.0;
    double trim = kxfFiniteOrZero(userTrim);
    if (std::fabs(trim) < kKxfTiny)
      trim = 0.0;
    if ((offset != 0.0 || trim != 0.0) && std::isfinite(referenceFrequency) &&
        referenceFrequency > 0.0) {
      // One unit of trim or offset adds 4000 to 4e9, a shift of one part per million.
      double x = ((trim + offset) * 4000.0 + kKxfVco) / referenceFrequency;
      // The chip holds 8 bits of integer part; a ratio beyond them is no
      // setting at all.
      x = std::clamp(kxfFiniteOrZero(x), 0.0, 255.0);
      f = kxfExpand(x);
    }
  }
  // Enlarges both terms by the largest common factor that fits 20 bits, leaving the ratio
  // unchanged. The default gets factor 64 and becomes 381696 / 1047616. A zero numerator is left
  // out because it would be divided by.
  if (f.numerator != 0) {
    const int64_t s = std::min<int64_t>(kKxfRegisterLimit / f.denominator,
                               kKxfRegisterLimit / static_cast<int64_t>(std::llabs(f.numerator)));
    f.numerator *= s;
    f.denominator *= s;
  }
  return f;
}

uint8_t kxfOutputDividerCode(uint32_t clockIndex) {
  switch (clockIndex) {
    case 0: return 0x08;
    case 1: return 0x0C;
    case 2: return 0x16;
    case 3: return 0x26;
    case 4: throw std::runtime_error("Should not happen!");
    default: return 0x04;
  }
}

std::vector<std::pair<uint16_t, uint8_t>> kxfClockChipRecords(const KxfClockFraction& f,
                                                              uint8_t dividerCode,
                                                              uint32_t clockIndex,
                                                              uint32_t clockSource,
                                                              uint64_t frequencyIndex,
                                                              uint32_t clockOutput) {
  const auto low = [](int64_t value) { return static_cast<uint8_t>(value & 0xFF); };
  const bool external200 = clockSource == 0 && frequencyIndex == 0;
  // Numerator and denominator are split into 8, 8 and 4 bits, the last four in the upper half of
  // their byte. The scaled default denominator 0xFFC40 becomes FF, C4, 08 and its numerator
  // 0x5D300 becomes 5D, 30, 00. Order matters at the end, where 0x00E goes to 0xF4 and back to
  // 0x74.
  return {
    {0x011, low(f.integerPart)},
    {0x012, low(f.denominator >> 12)},
    {0x013, low(f.denominator >> 4)},
    {0x014, low((f.denominator << 4) | 0x08)},
    {0x015, low(f.numerator >> 12)},
    {0x016, low(f.numerator >> 4)},
    {0x017, low(f.numerator << 4)},
    {0x018, dividerCode},
    {0x019, 0xC1},
    {0x01D, static_cast<uint8_t>((external200 ? 4 : 0) | (clockSource == 1 ? 1 : 0))},
    {0x032, static_cast<uint8_t>((clockIndex < 3 ? 0x08 : 0) | 0xA1)},
    {0x033, 0x08},
    {0x034, static_cast<uint8_t>(clockOutput != 0 ? 0x89 : 0xC9)},
    {0x005, 0x01},
    {0x00E, 0xF4},
    {0x005, 0x01},
    {0x00E, 0x74},
    {0x005, 0x01},
  };
}

// Source 1 gives 0x09 with output 0 and 0x08 otherwise. Source 0 gives 0x05, or 0x03 when both
// combine flags are set, since that case is tested first.
uint8_t kxfClockRoutingByte(uint32_t clockSource, uint32_t clockOutput, bool cabledCombine,
                            bool combineTriggerInput) {
  uint8_t routing = (clockOutput == 0 || clockSource != 1) ? 0x01 : 0x00;
  if (clockSource == 1)
    routing |= 0x08;
  else if (cabledCombine && combineTriggerInput)
    routing |= 0x02;
  else if (clockSource == 0)
    routing |= 0x04;
  return routing;
}

uint32_t kxfAdcInputWord(uint32_t mode, uint8_t mask, const std::array<bool, 4>& differential) {
  if (mode == 0 || mode == 3) {
    // The lowest enabled channel feeds all four bytes; channel 1 gives 0x08080808.
    for (uint32_t c = 0; c < 4; ++c)
      if (mask & (1u << c))
        return kKxfInputValue[c] * 0x01010101u;
    return 0;
  }
  if (mode == 1 || mode == 4) {
    uint32_t found[2] = {};
    uint32_t count = 0;
    for (uint32_t c = 0; c < 4 && count < 2; ++c)
      if (mask & (1u << c))
        found[count++] = c;
    if (count == 0)
      return 0;
    // The first channel fills the low half and the second the high half: channels 0 and 2 give
    // 0x04041010. A sole channel is paired with itself if differential, otherwise with its
    // neighbour, where channel 3 wraps to channel 0.
    const uint32_t first = kKxfInputValue[found[0]] * 0x0101u;
    uint32_t second = 0;
    if (count == 2)
      second = kKxfInputValue[found[1]];
    else
      second = differential[found[0]] ? kKxfInputValue[found[0]]
                                      : kKxfInputValue[(found[0] + 1) % 4];
    return first | (second * 0x0101u) << 16;
  }
  return 0x02040810;
}

}  // namespace Zorvan
