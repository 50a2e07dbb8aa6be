#include "devices/abstract_hardware_generator_verify.h"

#include "devices/generator_numbering.h"
#include "devices/verify_arithmetic.h"

#include <algorithm>
#include <cmath>

namespace Zorvan {

namespace {

constexpr double kEdgeShare = 1.6;

uint64_t integerSquareRoot(uint64_t n) {
  auto root = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
  while (root > 0 && root > n / root)
    --root;
  while ((root + 1) <= n / (root + 1))
    ++root;
  return root;
}

// The divisor of length nearest to r within [1, bound], the lower one on a
// tie; r lies in [1, bound]. Searches outwards from r when that is cheaper
// than listing the divisors, which costs the square root of the length.
uint64_t nearestDivisor(uint64_t length, uint64_t r, uint64_t bound) {
  const uint64_t root = integerSquareRoot(length);
  if (r <= root) {
    // At each distance the lower candidate goes first; 1 ends the search.
    for (uint64_t distance = 0;; ++distance) {
      if (length % (r - distance) == 0)
        return r - distance;
      if (distance != 0 && distance <= bound - r && length % (r + distance) == 0)
        return r + distance;
    }
  }
  uint64_t lower = 1;
  uint64_t upper = 0;
  for (uint64_t i = 1; i <= root; ++i) {
    if (length % i != 0)
      continue;
    for (const uint64_t divisor : {i, length / i}) {
      if (divisor <= r)
        lower = std::max(lower, divisor);
      else if (divisor <= bound && (upper == 0 || divisor < upper))
        upper = divisor;
    }
  }
  if (lower == r)
    return r;
  if (upper != 0 && upper - r < r - lower)
    return upper;
  return lower;
}

}  // namespace

AbstractHardwareGeneratorVerify::AbstractHardwareGeneratorVerify(
    const GeneratorCapabilities& capabilities)
    : capabilities(capabilities) {}

double AbstractHardwareGeneratorVerify::verifyAmplitude(uint32_t signalType, bool autoRanging,
                                                        uint64_t rangeIndex, bool outputInvert,
                                                        double amplitude, double offset) {
  const std::vector<double>& ranges = capabilities.amplitudeRanges;
  const double ceiling =
      !autoRanging && rangeIndex < ranges.size() ? ranges[rangeIndex] : capabilities.amplitudeMax;
  const double a = clampHighWins(amplitude, capabilities.amplitudeMin, ceiling);
  if (!capabilities.amplitudeOffsetCoupled)
    return a;
  const double low = capabilities.outputValueMin;
  const double high = capabilities.outputValueMax;
  if (signalType == SignalType::Pulse) {
    // A pulse leaves the offset in one direction only: down when inverted.
    if (outputInvert)
      return offset < 0 && low > offset - a ? offset - low : a;
    return offset >= 0 && a + offset > high ? high - offset : a;
  }
  // Other signals swing around the offset both ways.
  const double fitsBelow = offset - a < low ? offset - low : a;
  return fitsBelow + offset > high ? high - offset : fitsBelow;
}

double AbstractHardwareGeneratorVerify::verifyOffset(uint32_t signalType, bool outputInvert,
                                                     double offset, double amplitude) {
  double o = clampHighWins(offset, capabilities.offsetMin, capabilities.offsetMax);
  const double low = capabilities.outputValueMin;
  const double high = capabilities.outputValueMax;
  if (signalType == SignalType::Pulse) {
    // Decided by the sign of the request, not of the clamped offset.
    if (outputInvert)
      return offset < 0 && low > o - amplitude ? low + amplitude : o;
    return offset >= 0 && o + amplitude > high ? high - amplitude : o;
  }
  const double a =
      signalType < 32 && ((SignalTypeMask::Amplitude >> signalType) & 1) != 0 ? amplitude : 0.0;
  if (o - a < low)
    o = a + low;
  return a + o > high ? high - a : o;
}

double AbstractHardwareGeneratorVerify::verifyFrequency(uint32_t frequencyMode,
                                                        uint32_t signalType,
                                                        uint64_t /*dataLength*/, double frequency,
                                                        double /*width*/) {
  if (frequencyMode > FrequencyMode::Sample || signalType >= SignalType::Count)
    return 0;
  return clampHighWins(frequency, capabilities.frequencyMin[frequencyMode],
                       capabilities.frequencyMax[frequencyMode][signalType]);
}

double AbstractHardwareGeneratorVerify::verifyPhase(uint32_t /*signalType*/, double phase) {
  return clampHighWins(phase, capabilities.phaseMin, capabilities.phaseMax);
}

double AbstractHardwareGeneratorVerify::verifySymmetry(uint32_t /*signalType*/, double symmetry) {
  return clampHighWins(symmetry, capabilities.symmetryMin, capabilities.symmetryMax);
}

double AbstractHardwareGeneratorVerify::verifyWidth(uint32_t /*signalType*/, double width,
                                                    double frequency) {
  if (!(frequency > 0))
    return 0;
  // The gap between pulses is as short as a pulse may be.
  return clampHighWins(width, capabilities.widthMin, 1 / frequency - capabilities.widthMin);
}

double AbstractHardwareGeneratorVerify::verifyEdgeTime(uint32_t signalType, double edgeTime,
                                                       double frequency, double /*symmetry*/,
                                                       double width, double otherEdgeTime) {
  if (signalType != SignalType::Pulse || !(frequency > 0))
    return 0;
  // Each edge takes up to 1.6 times the shorter of pulse and gap, less what
  // the other edge already takes.
  const double limit = std::min(1 / frequency - width, width) * kEdgeShare - otherEdgeTime;
  if (limit < 0)
    return 0;
  return std::min(limit, std::max(edgeTime, capabilities.edgeTimeMin));
}

double AbstractHardwareGeneratorVerify::verifyLeadingEdgeTime(uint32_t signalType,
                                                              double edgeTime, double frequency,
                                                              double symmetry, double width,
                                                              double trailingEdgeTime) {
  return verifyEdgeTime(signalType, edgeTime, frequency, symmetry, width, trailingEdgeTime);
}

double AbstractHardwareGeneratorVerify::verifyTrailingEdgeTime(uint32_t signalType,
                                                               double edgeTime, double frequency,
                                                               double symmetry, double width,
                                                               double leadingEdgeTime) {
  return verifyEdgeTime(signalType, edgeTime, frequency, symmetry, width, leadingEdgeTime);
}

uint64_t AbstractHardwareGeneratorVerify::verifyDataLength(uint64_t dataLength,
                                                           uint32_t /*signalType*/) {
  return clampHighWins(dataLength, capabilities.dataLengthMin, capabilities.dataLengthMax);
}

uint64_t AbstractHardwareGeneratorVerify::verifyBurstSegmentCount(uint64_t segmentCount,
                                                                  uint32_t /*signalType*/,
                                                                  uint32_t /*frequencyMode*/,
                                                                  uint64_t dataLength,
                                                                  double /*frequency*/) {
  // Without a bound (no burst sample count, a waveform shorter than one
  // segment) one segment is the only whole split.
  if (capabilities.burstSampleCountMin == 0)
    return 1;
  const uint64_t bound =
      std::min(capabilities.burstSampleCountMax, dataLength / capabilities.burstSampleCountMin);
  if (bound == 0)
    return 1;
  const uint64_t r = std::min(bound, std::max<uint64_t>(segmentCount, 1));
  return nearestDivisor(dataLength, r, bound);
}

}  // namespace Zorvan
