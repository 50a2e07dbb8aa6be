/*
 * Adjusts requested settings to values this model can realise. The overrides take the result of
 * the FX2 base class and then tighten it with the model's own limits or run it through the shared
 * clock rules. Those rules return a code as well, which is dropped here because only the value
 * written back through the reference matters.
 */
#include "models/kxa/verify_kxa.h"

#include "models/kxa/clock_rules_kxa.h"

#include <algorithm>
#include <cmath>

namespace Zorvan {

namespace {
constexpr uint64_t kBlockSamples8Bit = 262'144;
constexpr uint64_t kBlockSamplesWide = 131'072;  // two bytes per sample
constexpr uint32_t kSignalTypeDC = 3;
}  // namespace

HardwareOscilloscopeVerifyKXA::HardwareOscilloscopeVerifyKXA(
    const OscilloscopeCapabilities& capabilities)
    : AbstractHardwareOscilloscopeVerifyFX2(capabilities) {
  typeId = 4100;
}

// Block mode alone gets the tighter limit; a stream length is returned as the base left it. At 12
// bits, a block length of 200000 from the base is cut to 131072.
uint64_t HardwareOscilloscopeVerifyKXA::verifyRecordLength(uint64_t recordLength,
                                                           uint32_t measureMode,
                                                           uint8_t resolution,
                                                           const std::vector<bool>& enabledChannels) {
  const uint64_t length = AbstractHardwareOscilloscopeVerifyFX2::verifyRecordLength(
      recordLength, measureMode, resolution, enabledChannels);
  if (measureMode != MeasureMode::Block)
    return length;
  return std::min(length, resolution <= 8 ? kBlockSamples8Bit : kBlockSamplesWide);
}

double HardwareOscilloscopeVerifyKXA::verifySampleRate(uint32_t measureMode, uint8_t resolution,
                                                       const std::vector<bool>& enabledChannels,
                                                       double sampleRate) {
  double rate = AbstractHardwareOscilloscopeVerifyFX2::verifySampleRate(
      measureMode, resolution, enabledChannels, sampleRate);
  // Snapping comes last, since a later range adjustment could move the rate off the values the
  // clock can produce.
  snapSampleRateKXA(rate, resolution);
  return rate;
}

HardwareGeneratorVerifyKXA::HardwareGeneratorVerifyKXA(const GeneratorCapabilities& capabilities)
    : AbstractHardwareGeneratorVerifyFX2(capabilities) {
  typeId = 8193;
}

double HardwareGeneratorVerifyKXA::verifyFrequency(uint32_t frequencyMode, uint32_t signalType,
                                                   uint64_t dataLength, double frequency,
                                                   double width) {
  // Modes and types the record has no limits for stay at the base's 0.
  if (frequencyMode > 1 || signalType >= capabilities.frequencyModes.size())
    return 0;
  double f = AbstractHardwareGeneratorVerifyFX2::verifyFrequency(frequencyMode, signalType,
                                                                 dataLength, frequency, width);
  // Saturates, because a plain cast would turn a length of 2^32 into 0. The length shapes only the
  // increment in the dropped code, not the frequency returned.
  const auto length = static_cast<uint32_t>(std::min<uint64_t>(dataLength, UINT32_MAX));
  generatorFrequencyCodeKXA(f, frequencyMode, signalType, length, capabilities);
  return f;
}

double HardwareGeneratorVerifyKXA::verifyOffset(uint32_t signalType, bool outputInvert,
                                                double offset, double amplitude) {
  const double o =
      AbstractHardwareGeneratorVerifyFX2::verifyOffset(signalType, outputInvert, offset, amplitude);
  // DC keeps three decimals and the other types two: 1.2346 becomes 1.235 for DC and 1.23
  // otherwise.
  const double scale = signalType == kSignalTypeDC ? 1000 : 100;
  return std::round(o * scale) / scale;
}

uint64_t HardwareGeneratorVerifyKXA::verifyDataLength(uint64_t dataLength, uint32_t signalType) {
  const uint64_t length = AbstractHardwareGeneratorVerifyFX2::verifyDataLength(dataLength, signalType);
  const auto clamped = static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
  // Symmetry 0 asks for the largest waveform, so types 0 and 1 give 262144 whatever the length.
  // Type 5 follows its length rounded up to a power of two, so 1000 becomes 1024. A type above 5
  // ends in std::runtime_error.
  return generatorSampleCountKXA(signalType, clamped, 0);
}

// The product id has no influence; each product gets the same verifier.
std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyKXA(
    const OscilloscopeCapabilities& capabilities, uint32_t /*productId*/) {
  return std::make_shared<HardwareOscilloscopeVerifyKXA>(capabilities);
}

std::shared_ptr<AbstractHardwareGeneratorVerify> makeGeneratorVerifyKXA(
    const GeneratorCapabilities& capabilities) {
  return std::make_shared<HardwareGeneratorVerifyKXA>(capabilities);
}

}  // namespace Zorvan
