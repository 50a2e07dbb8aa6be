/*
 * Converts requested generator amplitudes and offsets into pairs of 12-bit DAC codes by linear
 * interpolation between calibration points. An amplitude is first multiplied by a compensated
 * gain, then matched to a range and a pair of points; the amplitude reported back is divided by
 * the same gain. Offsets use points one volt apart, with separate arithmetic for the old and new
 * calibration forms. The functions keep no state and depend only on their arguments.
 */
#include "usb/kxc/generator_levels_kxc.h"

#include "devices/generator_numbering.h"
#include "models/kxc/frequency_synthesis_kxc.h"
#include "usb/checked_integer.h"

#include <algorithm>
#include <cmath>

namespace Zorvan {
namespace {

using KxcG = KxcGeneratorCalibration;

constexpr uint16_t kDacCodeMaxKXC = 4095;
constexpr uint16_t kDacMiddleKXC = 2048;
// Far beyond any code difference; only bounds what damaged data could make.
constexpr int64_t kCodeArithmeticLimitKXC = int64_t{1} << 40;
constexpr double kOffsetLowestVoltsKXC = -12;

// Extrapolated or damaged values end at 0 or 4095 instead of wrapping in the 16-bit result.
uint16_t dacCodeKXC(int64_t code) {
  return static_cast<uint16_t>(std::clamp<int64_t>(code, 0, kDacCodeMaxKXC));
}

int64_t roundedKXC(double value) {
  return checkedInteger<int64_t>(value, -kCodeArithmeticLimitKXC, kCodeArithmeticLimitKXC, 0);
}

// The output stage loses amplitude with the signal frequency above a
// range's corner and, for very short periods, with the converter's steps.
double compensatedGainKXC(const KxcGeneratorCalibration& c, const GeneratorSettings& s,
                          size_t range, double amplitude, double gain,
                          uint64_t waveformLength) {
  const double frequency = s.frequency[FrequencyMode::Signal];
  double k = gain;
  // Square waves get fixed steps instead of the corner formula: above 10 kHz, 1.11 up to an
  // amplitude of 8.4, 1.1 up to 10.8, and nothing beyond.
  if (s.signalType == SignalType::Square && frequency > 1e4) {
    if (amplitude <= 8.4)
      k *= 1.11;
    else if (amplitude <= 10.8)
      k *= 1.1;
  } else if (s.signalType == SignalType::Sine || s.signalType == SignalType::Triangle) {
    // A corner of 0 means none and must not be divided by. At the corner itself the factor is the
    // square root of 2, about 1.414.
    const double corner = c.cornerFrequencies[range];
    if (corner > 0)
      k *= std::sqrt(1 + (frequency / corner) * (frequency / corner));
    struct ShortPeriod {
      uint64_t below;
      double factor;
    };
    static constexpr ShortPeriod kShortPeriods[] = {
      {7, 1.04}, {9, 1.015664}, {13, 1.005542}, {17, 1.002767}, {21, 1.001844}};
    // There is no break, so the factors multiply: a length of 8 is below 9, 13, 17 and 21 and
    // gains about 1.026 in all.
    for (const ShortPeriod& shortPeriod : kShortPeriods)
      if (waveformLength < shortPeriod.below)
        k *= shortPeriod.factor;
  }
  return k;
}

}  // namespace

KxcAmplitudeSetting amplitudeCodeKXC(const KxcGeneratorCalibration& c,
                                     const std::vector<double>& ranges,
                                     const GeneratorSettings& s, double amplitude, double gain,
                                     uint64_t waveformLength) {
  KxcAmplitudeSetting result;
  size_t range = std::min<uint64_t>(s.amplitudeRangeIndex, KxcG::rangeCount - 1);
  // Needed before the range is chosen, because auto ranging compares the compensated target, not
  // the requested amplitude, with the range limits.
  const double k = compensatedGainKXC(c, s, range, amplitude, gain, waveformLength);
  double target = amplitude * k;
  if (s.amplitudeAutoRanging && !ranges.empty()) {
    range = ranges.size() - 1;
    // The first range that reaches the target wins, so the limits must be in ascending order. If
    // none does, the last one stays.
    for (size_t i = 0; i < ranges.size(); ++i)
      if (ranges[i] >= target) {
        range = i;
        break;
      }
    // The list of ranges comes from the caller and may be longer than the three calibrated ones.
    range = std::min<size_t>(range, KxcG::rangeCount - 1);
  }
  const auto& points = c.amplitudeValues[range];
  const auto& codes = c.amplitudeCodes[range];
  constexpr size_t last = KxcG::amplitudePoints - 1;

  result.codes = {codes[last], kDacMiddleKXC};
  if (target <= points[0]) {
    result.codes = {codes[0], kDacMiddleKXC};
    // The lowest point is the smallest output, so the reported amplitude is raised to it.
    target = points[0];
  } else if (target <= points[last]) {
    // Not reached for a non-finite target, which keeps the top point.
    for (size_t j = 1; j <= last; ++j) {
      if (!(points[j] >= target))
        continue;
      // DAC codes per volt; a negative slope works too, as n and m then change sign.
      const double slope = (double(codes[j]) - double(codes[j - 1])) / (points[j] - points[j - 1]);
      const double x = (points[j] - target) * slope;
      const int64_t n = roundedKXC(x);
      // One coarse code equals 1000 fine codes. With 1000 at 1 V and 1403 at 2 V, a target of 1.25
      // gives x = 302.25, n = 302 and m = 250, so the codes are 1101 and 1798.
      const int64_t m = roundedKXC((x - double(n)) * 1000);
      result.codes = {dacCodeKXC(codes[j] - n), dacCodeKXC(kDacMiddleKXC - m)};
      // Equal neighbouring codes leave nothing to interpolate: the point's
      // own value is what the code makes.
      target = slope == 0 || !std::isfinite(slope) ? points[j]
                                                    : points[j] - (double(m) / 1000 + double(n)) / slope;
      break;
    }
  }
  result.rangeIndex = range;
  result.amplitude = roundAmplitudeKXC(range, target / k);
  return result;
}

KxcDacCodes offsetCodesKXC(const KxcGeneratorCalibration& c, double volts) {
  // Above +12 V no point matches, so the last segment is extended and the codes are clamped.
  size_t j = KxcG::offsetPoints - 1;
  if (volts <= kOffsetLowestVoltsKXC) {
    j = 0;
  } else {
    for (size_t i = 1; i < KxcG::offsetPoints; ++i)
      if (volts <= kOffsetLowestVoltsKXC + double(i)) {
        j = i;
        break;
      }
  }
  if (j == 0)
    return {c.offsetCoarse[0], c.newForm ? uint16_t{0} : c.offsetFine[0]};
  const double above = kOffsetLowestVoltsKXC + double(j) - volts;  // points are 1 V apart
  if (c.newForm) {
    // With 2000 at 0 V and 2100 at 1 V, 0.25 V lies 0.75 below its point and gives 2100 - 75 =
    // 2025.
    const double step = double(c.offsetCoarse[j - 1]) - double(c.offsetCoarse[j]);
    return {dacCodeKXC(c.offsetCoarse[j] + roundedKXC(above * step)), 0};
  }
  const auto combined = [&c](size_t i) {
    // Old form: one coarse code is worth 2000 fine codes, and the fine code counts downwards.
    return int64_t{c.offsetCoarse[i]} * 2000 - int64_t{c.offsetFine[i]};
  };
  const int64_t total =
    roundedKXC(above * double(combined(j - 1) - combined(j))) + combined(j) + kDacMiddleKXC;
  // Adding the middle code before the split lets the subtraction below restore it: coarse 1000 and
  // fine 100 give 2001948, which splits back into 1000 and 2048 - 1948 = 100.
  const int64_t coarse = total / 2000;
  return {dacCodeKXC(coarse), dacCodeKXC(kDacMiddleKXC - (total - 2000 * coarse))};
}

}  // namespace Zorvan
