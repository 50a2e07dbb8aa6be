/*
 * Fits requested settings to what the two sample clocks can deliver. Each verify method lets the
 * base class apply its limits first and then refines that result. For a rate, clockDividerKXP
 * tries both clocks and the method returns the rate that the chosen pair really gives.
 */
#include "models/kxp/verify_kxp.h"

#include <cmath>

namespace Zorvan {

namespace {

// The position in this array is the clock index that clockDividerKXP hands out, so the order must
// not change.
constexpr double kClocks[2] = {250'000, 200'000};
constexpr double kKxpDividerMax = 4'294'967'294.0;

// A NaN or infinite quotient (a rate of 0, NaN or below 0) is clamped like
// any other before it becomes an integer.
uint32_t dividerFor(double clock, double sampleRate) {
  double q = clock / sampleRate;
  // The negated test also catches NaN. A rate above the clock ends here too: 250'000 / 400'000 is
  // 0.625 and becomes 1.
  if (!(q >= 1))
    q = 1;
  if (q > kKxpDividerMax)
    q = kKxpDividerMax;
  return static_cast<uint32_t>(std::llround(q));
}

}  // namespace

// For 100'000 the first clock gives 2.5, rounded to 3, and so 83'333; the second gives exactly 2,
// so index 1 and divider 2 are returned.
uint32_t clockDividerKXP(double sampleRate, uint32_t& clockIndex) {
  const uint32_t d250 = dividerFor(kClocks[0], sampleRate);
  const uint32_t d200 = dividerFor(kClocks[1], sampleRate);
  const double e250 = std::fabs(kClocks[0] / d250 - sampleRate);
  const double e200 = std::fabs(kClocks[1] / d200 - sampleRate);
  // With a NaN rate both errors are NaN, the test fails and the 250 kHz clock is used with divider
  // 1.
  if (e200 < e250) {
    clockIndex = 1;
    return d200;
  }
  clockIndex = 0;
  return d250;
}

HardwareOscilloscopeVerifyKXP::HardwareOscilloscopeVerifyKXP(
    const OscilloscopeCapabilities& capabilities)
    : AbstractHardwareOscilloscopeVerifyFX2(capabilities) {
  typeId = 4103;
}

uint64_t HardwareOscilloscopeVerifyKXP::verifyRecordLength(uint64_t recordLength,
                                                           uint32_t measureMode,
                                                           uint8_t resolution,
                                                           const std::vector<bool>& enabledChannels) {
  const uint64_t length = AbstractHardwareOscilloscopeVerifyFX2::verifyRecordLength(
      recordLength, measureMode, resolution, enabledChannels);
  return measureMode == MeasureMode::Stream && length == 0 ? 1 : length;
}

double HardwareOscilloscopeVerifyKXP::verifySampleRate(uint32_t measureMode, uint8_t resolution,
                                                       const std::vector<bool>& enabledChannels,
                                                       double sampleRate) {
  const double r = AbstractHardwareOscilloscopeVerifyFX2::verifySampleRate(
      measureMode, resolution, enabledChannels, sampleRate);
  // Without this exit the clamp in dividerFor would turn a 0 into a tiny positive rate.
  if (!(r > 0))
    return r;
  uint32_t clockIndex = 0;
  const uint32_t d = clockDividerKXP(r, clockIndex);
  // The divider is at least 1, so this never divides by 0. A rate of 60'000 comes back as 250'000
  // / 4 = 62'500.
  return kClocks[clockIndex] / d;
}

std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyKXP(
    const OscilloscopeCapabilities& capabilities, uint32_t /*productId*/) {
  return std::make_shared<HardwareOscilloscopeVerifyKXP>(capabilities);
}

}  // namespace Zorvan
