/*
 * Turns a requested rate or frequency into a clock code and writes the realised value back through
 * the reference. The scope clock and the generator's sample clock first look for a plain divider
 * that meets the request, then search divider and counter pairs for the smallest error. The signal
 * clock instead picks a divider and rounds a phase increment. The codes carry the index of the
 * chosen divider, so the order of the shared divider table is part of the code format. No state is
 * kept between calls.
 */
#include "models/kxa/clock_rules_kxa.h"

#include "devices/set_value_status.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace Zorvan {

namespace {

constexpr double kConverterClock = 5e7;
constexpr double kGeneratorClock = 1e8;
constexpr double kPhaseSteps = 8'388'608;  // 2^23 steps per waveform period
constexpr double kBestErrorStart = 5e7;
// Quotients are clamped to this before a conversion to a 64-bit integer.
constexpr double kConvertibleMax = 9.0e18;
constexpr uint32_t kWaveformSamplesMax = 262'144;

// The caller multiplies the rate by this before the search and divides the result by it
// afterwards. At 8 bits the factor 0.5 maps a rate of 1e8 onto the 5e7 clock; 12 bits takes the
// default of 1.
double converterFactor(uint8_t resolution) {
  switch (resolution) {
    case 8:
      return 0.5;
    case 14:
      return 16;
    case 16:
      return 256;
    default:
      return 1;
  }
}

// An infinite quotient becomes 9e18, but NaN would pass the clamp, so callers have to rule it out.
long long roundedQuotient(double quotient) {
  return std::llround(std::min(quotient, kConvertibleMax));
}

// f clamped into [low, high]; NaN is taken as low, since it is no request.
double clampRequest(double f, double low, double high) {
  if (std::isnan(f) || f < low)
    f = low;
  // The upper limit is applied last, so it wins if low is above high.
  return std::min(high, f);
}

}  // namespace

uint32_t snapSampleRateKXA(double& sampleRate, uint8_t resolution) {
  const double m = converterFactor(resolution);
  const double r = sampleRate * m;
  if (r >= kConverterClock) {
    sampleRate = kConverterClock / m;
    return 0;
  }
  if (std::isnan(r)) {
    sampleRate = 0;
    return 0x40;
  }
  if (!(r > 0))
    return 0x40;
  // A match needs no counter and leaves the rate as requested. At 12 bits, 1e7 matches divider 5
  // at index 3 and gives 0x20 | 6 = 0x26.
  for (uint32_t k = 0; k < kDividersKXA.size(); ++k)
    if (is_equal_approx(kConverterClock / kDividersKXA[k], r))
      return 0x20 | (2 * k);
  // Starts at 1 so that divider 2 is tried even when its clock is not above r.
  uint32_t last = 1;
  for (uint32_t k = 1; k < kDividersKXA.size(); ++k)
    if (kConverterClock / kDividersKXA[k] > r)
      last = k;
  double bestError = kBestErrorStart;
  double bestRate = 0;
  uint32_t bestK = 0;
  uint32_t bestCounter = 0;
  for (uint32_t k = 1; k <= last; ++k) {
    const double base = kConverterClock / kDividersKXA[k];
    // The counter has 16 bits. A larger quotient wraps to a smaller count, whose rate is too fast,
    // so it loses to a larger divider whose count fits. A quotient of 65536 wraps to 0 and is
    // raised to 1 to avoid dividing by zero.
    uint32_t count = static_cast<uint32_t>(roundedQuotient(base / r)) & 0xFFFF;
    if (count == 0)
      count = 1;
    const double q = base / count;
    const double error = std::fabs(q - r);
    // Only a strictly better rate replaces the faster divider.
    if (error < bestError) {
      bestError = error;
      bestRate = q;
      bestK = k;
      // With divider 5 the counter is the divider itself.
      bestCounter = k == 3 ? count : count - 1;
    }
  }
  sampleRate = bestRate / m;
  // At 12 bits, 10000 Hz is met exactly by divider 2: 2.5e7 / 10000 = 2500, so index 1 and counter
  // 2499 give 0x42 | (2499 << 16).
  return (0x40 | (2 * bestK)) | (bestCounter << 16);
}

uint64_t signalFrequencyCodeKXA(double& frequency, const GeneratorCapabilities& capabilities) {
  // The sine's limit serves every signal type.
  double f = clampRequest(frequency, capabilities.frequencyMin[0], capabilities.frequencyMax[0][0]);
  const double resolutionFactor = f < 1 ? 10 : f < 100 ? 100 : 1000;
  uint32_t k = 1;
  // A slower clock makes a finer phase step. The loop slows the clock until resolutionFactor steps
  // fit into f: 1000 Hz needs a step of at most 1 Hz and stops at 1e8 / 20 = 5e6, a step of about
  // 0.6 Hz. Index 14 is the slowest it can reach.
  while (resolutionFactor * (kGeneratorClock / kDividersKXA[k]) / kPhaseSteps > f && k < 14)
    ++k;
  const double clock = kGeneratorClock / kDividersKXA[k];
  // For 1000 Hz on the 5e6 clock, 1677.72 rounds to 1678, and the realised frequency becomes about
  // 1000.17 Hz.
  const double x = std::round(std::min(f * kPhaseSteps / clock, kConvertibleMax));
  frequency = clock / (kPhaseSteps / x);
  const uint64_t increment = static_cast<uint64_t>(std::llround(x)) & 0xFFFFFF;
  return increment | (uint64_t{0x10 + k} << 24);
}

uint64_t sampleFrequencyCodeKXA(double& frequency, uint32_t dataLength,
                                const GeneratorCapabilities& capabilities) {
  double f = clampRequest(frequency, capabilities.frequencyMin[1], capabilities.frequencyMax[1][5]);
  // Stored now because the exact divider case returns without touching the frequency again.
  frequency = f;
  uint32_t j = 15;
  for (uint32_t i = 1; i < kDividersKXA.size(); ++i) {
    if (kGeneratorClock / kDividersKXA[i] <= f) {
      j = i;
      break;
    }
  }
  // An increment of 2^23 / length moves one sample per clock, so 1024 samples give 2^13. The
  // logarithm is rounded, so 1000 samples give the same; length 0 counts as 2 samples.
  const long lengthLog = dataLength == 0 ? 1 : std::lround(std::log2(double(dataLength)));
  const uint64_t increment = uint64_t{1u << ((23 - lengthLog) & 31)};
  if (is_equal_approx(kGeneratorClock / kDividersKXA[j], f))
    return increment | (uint64_t{0x10 + j} << 24);
  double bestError = kBestErrorStart;
  double bestRate = 0;
  uint32_t bestK = 0;
  uint64_t bestCounter = 0;
  for (uint32_t k = 1; k < kDividersKXA.size(); ++k) {
    const double base = kConverterClock / kDividersKXA[k];
    // Lets quotients from 1 to 65536 through. One that rounds to 65536 becomes 0 in 16 bits, which
    // makes q infinite, so it loses the comparison.
    if (f > base || base / f > 65'536)
      continue;
    const auto count = static_cast<uint16_t>(roundedQuotient(base / f));
    const double q = base / count;
    const double error = std::fabs(q - f);
    if (error < bestError) {
      bestError = error;
      bestRate = q;
      bestK = k;
      bestCounter = k == 3 ? count : count - 1u;
    }
  }
  if (bestK == 0) {
    // Between the two fastest exact clocks no counter helps: the nearer of
    // them, the faster on a tie.
    const double fast = kGeneratorClock / kDividersKXA[1];
    const double slow = kGeneratorClock / kDividersKXA[2];
    const uint32_t exact = fast - f <= f - slow ? 1 : 2;
    frequency = kGeneratorClock / kDividersKXA[exact];
    return increment | (uint64_t{0x10 + exact} << 24);
  }
  frequency = bestRate;
  // For 3e6 Hz, 2.5e7 / 8 = 3.125e6 is nearest, which gives index 1 and counter 7.
  return increment | (uint64_t{0x20 + bestK} << 24) | (bestCounter << 32);
}

uint64_t generatorFrequencyCodeKXA(double& frequency, uint32_t frequencyMode,
                                   uint32_t /*signalType*/, uint32_t dataLength,
                                   const GeneratorCapabilities& capabilities) {
  // A mode other than 0 is handled as a sample clock. The signal type does not affect the code.
  if (frequencyMode == 0)
    return signalFrequencyCodeKXA(frequency, capabilities);
  return sampleFrequencyCodeKXA(frequency, dataLength, capabilities);
}

uint32_t generatorSampleCountKXA(uint32_t signalType, uint32_t dataLength, double symmetry) {
  // Folded around 0.5, so symmetries 0.2 and 0.8 give the same count. A symmetry of 0 or 1 would
  // divide by zero and uses 1e6 for g instead.
  const double s = symmetry > 0.5 ? 1 - symmetry : symmetry;
  const double g = s > 0 ? 0.5 / s : 1e6;
  double x = 0;
  switch (signalType) {
    case 0:
    case 1:
    case 5: {
      // Clamped in double: a symmetry near 0 makes g as large as a double.
      const double v = signalType == 0   ? std::trunc(g * std::numbers::pi * 16'384)
                       : signalType == 1 ? std::trunc(2 * g * 16'384)
                                         : double(dataLength);
      x = v < 2 ? 2 : std::min(v, double(kWaveformSamplesMax));
      break;
    }
    case 2:
      x = 1024;
      break;
    case 3:
      x = 2;
      break;
    case 4:
      x = kWaveformSamplesMax;
      break;
    default:
      throw std::runtime_error("Unsupported signal type");
  }
  // Rounds up: type 0 at symmetry 0.5 has x = 51471 and gets 65536. x is at most 262144, itself a
  // power of two, so the shift cannot overflow.
  uint32_t count = 1;
  while (count < x)
    count <<= 1;
  return count;
}

}  // namespace Zorvan
