/*
 * Finds the sample count, converter clock and divider that come nearest to a requested frequency,
 * and rounds pulse lengths and amplitudes. In signal mode the waveform length is settled first,
 * because the sample rate to search for is length times frequency. The divider search then works
 * on that rate alone, and the realised frequency is computed back from its choice. An arbitrary
 * waveform's length passes through the verifier handed in, so a model's own length rules take
 * part.
 */
#include "models/kxc/frequency_synthesis_kxc.h"

#include "devices/generator_numbering.h"

#include <algorithm>
#include <cmath>

namespace Zorvan {

namespace {

// The converter clock runs between these, tuned in steps of its maximum
// over 2^30.
constexpr double kClockMax = 2.4e8;
constexpr double kClockMin = 1.2e8;
constexpr double kTuningSteps = 1'073'741'824.0;  // 2^30
constexpr double kKxcDividerMax = 4'294'967'296.0;   // 2^32
constexpr double kSearchWidth = 10'000;
constexpr double kComputedSamplesMax = 262'144;
constexpr double kPulseSamplesMax = 1'000'000;
constexpr double kNegligible = 1e-12;
constexpr int kSignificantDigits = 8;

struct DividerChoice {
  double clock;
  uint64_t divider;
};

// Rounds down to a tuning step of 2.4e8 / 2^30, about 0.22 Hz, so the tuned clock never exceeds
// its maximum.
double tunedClock(double clock) {
  return std::floor(clock / kClockMax * kTuningSteps) / kTuningSteps * kClockMax;
}

double limitDivider(double n) {
  return std::clamp(n, 1.0, kKxcDividerMax);
}

// The divider, with its tuned clock, whose rate comes nearest to rate; the
// first on equal errors. rate is above 0.
DividerChoice searchDivider(double rate) {
  // Dividers from low to high keep divider times rate inside the clock range: a rate of 1e6 tries
  // 120 to 240. Slow rates stop 10,000 above low to bound the loop, so 1000 tries 120,000 to
  // 130,000. Beyond either end the limits leave one divider, and the clock is clamped instead.
  const double low = limitDivider(std::ceil(kClockMin / rate));
  const double high = limitDivider(std::min(low + kSearchWidth, std::floor(kClockMax / rate)));
  DividerChoice best{kClockMax, 1};
  double bestError = kClockMax;
  const auto last = static_cast<uint64_t>(high);
  for (auto n = static_cast<uint64_t>(low); n <= last; ++n) {
    const double clock = tunedClock(std::min(kClockMax, std::max(kClockMin, double(n) * rate)));
    const double error = std::fabs(clock / double(n) - rate);
    if (error < bestError) {
      bestError = error;
      best = {clock, n};
    }
  }
  return best;
}

// Samples of one period of a computed signal: as many as the fastest clock
// allows, within the waveform memory, in fours; 6 or 7 give 6.
uint64_t computedPeriodSamples(double periodSamplesMax) {
  const auto n = static_cast<uint64_t>(std::min(periodSamplesMax, kComputedSamplesMax));
  // Fewer than 4 samples give 0, which makes the sample rate 0 and the caller realise frequency 0.
  return n == 6 || n == 7 ? 6 : n / 4 * 4;
}

}  // namespace

SynthesizedFrequencyKXC synthesizeFrequencyKXC(AbstractHardwareGeneratorVerify& verify,
                                               uint32_t frequencyMode, uint32_t signalType,
                                               uint64_t& dataLength, double* clock,
                                               uint32_t* divider, double frequency) {
  if (frequencyMode > FrequencyMode::Sample || !(frequency > 0))
    return {};
  double rate = frequency;
  if (frequencyMode == FrequencyMode::Signal) {
    const double periodSamplesMax = std::floor(kClockMax / frequency);
    if (signalType == SignalType::Arbitrary) {
      if (double(dataLength) * frequency > kClockMax)
        dataLength = static_cast<uint64_t>(std::min(periodSamplesMax, double(dataLength)));
      dataLength = verify.verifyDataLength(dataLength, signalType);
    } else if (signalType != SignalType::Pulse) {
      dataLength = computedPeriodSamples(periodSamplesMax);
    }
    rate = double(dataLength) * frequency;
    if (!(rate > 0))
      return {};
  }
  const DividerChoice choice = searchDivider(rate);
  const double n = double(choice.divider);
  const double x = frequencyMode == FrequencyMode::Sample
                       ? choice.clock / n
                       : choice.clock / (double(dataLength) * n);
  if (std::fabs(x) >= kNegligible) {
    if (clock != nullptr)
      *clock = choice.clock;
    // The divider can be 2^32, which only fits in 32 bits once it is reduced by one.
    if (divider != nullptr)
      *divider = static_cast<uint32_t>(choice.divider - 1);
  }
  // For 1234.56789 the logarithm rounds up to 4, so the power is 1e4 and the result 1234.5679.
  const double power = std::pow(10.0, kSignificantDigits - std::ceil(std::log10(x)));
  return {std::round(x * power) / power, power};
}

uint32_t pulseSampleCountKXC(double frequency, double width) {
  if (!(std::fabs(frequency) >= kNegligible) || !(std::fabs(width) >= kNegligible) ||
      frequency < 0)
    return 1;
  auto n = static_cast<uint32_t>(std::llround(std::min(kClockMax / frequency, kPulseSamplesMax)));
  // Rounding to nearest can ask for more than the fastest clock: 9e7 gives 2.67, so 3 samples,
  // which would need 2.7e8, and 2 remain.
  if (n * frequency > kClockMax)
    --n;
  return n;
}

double roundAmplitudeKXC(uint64_t rangeIndex, double amplitude) {
  const double scale = rangeIndex == 0 ? 1e5 : rangeIndex == 1 ? 1e4 : 1e3;
  return std::round(amplitude * scale) / scale;
}

}  // namespace Zorvan
