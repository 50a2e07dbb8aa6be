#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Zorvan {

// Whole samples of a time within a 32-bit counter (halves away from zero);
// 0 for a time or a rate not above 0.
inline uint32_t samplesFromTime(double time, double sampleRate) {
  constexpr double kCounterMax = 4'294'967'295.0;
  if (!(time > 0) || !(sampleRate > 0))
    return 0;
  double samples = std::min(kCounterMax / sampleRate, time) * sampleRate;
  // An infinite rate makes that 0 x infinity: the counter is full.
  if (std::isnan(samples))
    samples = kCounterMax;
  return static_cast<uint32_t>(std::clamp(std::round(samples), 0.0, kCounterMax));
}

// A positive time-out made a whole number of sample periods of the counter;
// other time-outs (0, the negative "wait for ever") pass. No rate above 0
// gives no time-out.
inline double timeoutInWholeSamples(double timeout, double sampleRate) {
  if (!(timeout > 0))
    return timeout;
  if (!(sampleRate > 0))
    return 0;
  return samplesFromTime(timeout, sampleRate) / sampleRate;
}

}  // namespace Zorvan
