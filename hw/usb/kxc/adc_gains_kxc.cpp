/*
 * Applies the temperature factors to the converter's core gain codes and packs the result as five
 * register writes. A correction too large for the codes is partly moved to the full-scale control,
 * which acts on all cores at once. adcGainTriplesKXC does the arithmetic without touching the
 * hardware; setAdcGains sends its result and turns a refusal into an exception.
 */
#include "usb/kxc/adc_gains_kxc.h"

#include "usb/checked_integer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace Zorvan {
namespace {

constexpr int kGainCodeLimitKXC = 63;
constexpr double kGainStepPerFullScaleKXC = 25.6;
constexpr double kGainScaleKXC = 16384.0;
// The full-scale control spans 64 steps; a search beyond that cannot end.
constexpr int kFullScaleStepsMaxKXC = 64;

bool isUnityKXC(double g) { return std::fabs(g - 1.0) <= DBL_EPSILON; }

}  // namespace

// With bit 6 set the low six bits count up from -63: 0x40 is -63, 0x7E is -1 and 0x7F is a second
// zero.
int decodeGainCodeKXC(uint8_t code) {
  const int magnitude = code & 0x3F;
  return (code & 0x40) != 0 ? magnitude - 64 + 1 : magnitude;
}

uint8_t encodeGainCodeKXC(int value) {
  value = std::clamp(value, -kGainCodeLimitKXC, kGainCodeLimitKXC);
  if (value >= 0)
    return static_cast<uint8_t>(value);
  return static_cast<uint8_t>(0x40 | ((value - 1) & 0x3F));
}

std::array<SpiTriple, 5> adcGainTriplesKXC(uint32_t adcMode, int fs, std::array<uint8_t, 8> b,
                                           double g0, double g1) {
  // With both factors at 1, or one of them not finite, the given codes go out unchanged.
  const bool correct = std::isfinite(g0) && std::isfinite(g1) && !(isUnityKXC(g0) && isUnityKXC(g1));
  if (correct) {
    std::vector<size_t> used = adcMode == 3 ? std::vector<size_t>{0, 1, 4, 5}
                                            : std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7};
    int largest = -kGainCodeLimitKXC, smallest = kGainCodeLimitKXC;
    for (size_t i : used) {
      largest = std::max(largest, decodeGainCodeKXC(b[i]));
      smallest = std::min(smallest, decodeGainCodeKXC(b[i]));
    }
    // One code is 1/16384 of gain, so a factor of 1.001 asks for about 16.4 codes.
    double d0 = (g0 - 1) * kGainScaleKXC;
    double d1 = (g1 - 1) * kGainScaleKXC;
    const bool single = adcMode == 0;
    // Full scale is shared, so with two core groups it moves only while both are out of range;
    // moving it for one would shift the other as well. Mode 0 has a single group and looks at d0
    // alone.
    const auto above = [&] {
      return single ? d0 + largest > kGainCodeLimitKXC
                    : d0 + largest > kGainCodeLimitKXC && d1 + largest > kGainCodeLimitKXC;
    };
    const auto below = [&] {
      return single ? d0 + smallest < -kGainCodeLimitKXC
                    : d0 + smallest < -kGainCodeLimitKXC && d1 + smallest < -kGainCodeLimitKXC;
    };
    // Each step trades 25.6 codes for one full-scale step. With all codes 0 and both factors 1.005
    // the correction is 81.92; one step down leaves 56.32, which fits.
    for (int step = 0; step < kFullScaleStepsMaxKXC && above(); ++step) {
      fs -= 1;
      d0 -= kGainStepPerFullScaleKXC;
      d1 -= kGainStepPerFullScaleKXC;
    }
    for (int step = 0; step < kFullScaleStepsMaxKXC && below(); ++step) {
      fs += 1;
      d0 += kGainStepPerFullScaleKXC;
      d1 += kGainStepPerFullScaleKXC;
    }
    const auto fits = [&](double d) {
      return d + largest <= kGainCodeLimitKXC && d + smallest >= -kGainCodeLimitKXC;
    };
    // If the remaining correction still does not fit, the codes stay as given; a partial
    // correction would clip some cores and upset their balance.
    if (fits(d0) && (single || fits(d1))) {
      const int add0 = checkedInteger<int>(d0, -2 * kGainCodeLimitKXC, 2 * kGainCodeLimitKXC, 0);
      const int add1 = checkedInteger<int>(single ? d0 : d1, -2 * kGainCodeLimitKXC,
                                           2 * kGainCodeLimitKXC, 0);
      for (size_t i : used)
        b[i] = encodeGainCodeKXC(decodeGainCodeKXC(b[i]) + (i < 4 ? add0 : add1));
    }
  }
  // The core with the odd index goes into the high byte.
  const auto word = [&](size_t low) {
    return static_cast<uint16_t>(b[low + 1] << 8 | b[low]);
  };
  return {{{0x55, static_cast<uint16_t>(std::clamp(fs, 0, kGainCodeLimitKXC))},
           {0x34, word(0)},
           {0x35, word(2)},
           {0x36, word(4)},
           {0x37, word(6)}}};
}

void setAdcGains(FX2& controller, uint32_t adcMode, int fullScale,
                 const std::array<uint8_t, 8>& codes, double g0, double g1) {
  if (!writeSpiTriples(controller, adcGainTriplesKXC(adcMode, fullScale, codes, g0, g1)))
    throw std::runtime_error("ADC gain setup failed");
}

}  // namespace Zorvan
