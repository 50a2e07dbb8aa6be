#include "usb/sample_rate_maxima.h"

#include "devices/abstract_hardware_oscilloscope_verify.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace Zorvan {

namespace {

// The rounding of an answer meant to be the maximum itself, as the scope
// allows it.
constexpr double kMaximumRounding = 1e-9;
// Halvings of the requests between the slowest rate and the maximum: enough
// to reach neighbouring doubles of any rate.
constexpr int kSearchSteps = 80;

// The maximum a rate of the clock stands for; answer is the verification
// of one mode and resolution.
double fittedMaximum(const std::function<double(double)>& answer, double minimum, double maximum) {
  const auto within = [maximum](double rate) { return rate <= maximum * (1 + kMaximumRounding); };
  if (!(maximum > 0) || within(answer(maximum)))
    return maximum;
  double fastest = answer(minimum);
  if (!(fastest > 0) || !within(fastest))
    return fastest > 0 ? fastest : maximum;
  // Answers grow with the request: the fastest one within the maximum is
  // answered to a request between the slowest one and the maximum.
  double low = minimum;
  double high = maximum;
  for (int step = 0; step < kSearchSteps; ++step) {
    const double middle = low + (high - low) / 2;
    if (middle <= low || middle >= high)
      break;
    const double rate = answer(middle);
    if (within(rate)) {
      low = middle;
      fastest = std::max(fastest, rate);
    } else {
      high = middle;
    }
  }
  return fastest;
}

}  // namespace

void fitSampleRateMaxima(OscilloscopeCapabilities& capabilities, AbstractHardwareVerify& verify) {
  auto* rates = dynamic_cast<AbstractHardwareOscilloscopeVerify*>(&verify);
  if (rates == nullptr)
    return;
  // No channel enabled limits the rate: the maximum is a lone channel's.
  const std::vector<bool> none(capabilities.channels.size(), false);
  for (uint32_t mode = 0; mode < 2; ++mode) {
    if (((capabilities.measureModes >> mode) & 1) == 0)
      continue;
    std::vector<double>& maxima = capabilities.sampleRateMax[mode];
    const std::vector<double>& minima = capabilities.sampleRateMin[mode];
    const size_t count = std::min({maxima.size(), minima.size(), capabilities.resolutions.size()});
    for (size_t i = 0; i < count; ++i) {
      const uint8_t resolution = capabilities.resolutions[i];
      maxima[i] = fittedMaximum(
        [&](double request) { return rates->verifySampleRate(mode, resolution, none, request); },
        minima[i], maxima[i]);
    }
  }
}

}  // namespace Zorvan
