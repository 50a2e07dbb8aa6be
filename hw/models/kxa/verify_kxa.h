/*
 * Declares the verifiers that narrow the FX2 base classes to this model, and the factories that
 * return them as shared pointers to the abstract types. The methods hand back the adjusted value
 * and leave their arguments alone, so callers must go on with the result.
 */
#pragma once

#include "models/abstract_hardware_generator_verify_fx2.h"
#include "models/abstract_hardware_oscilloscope_verify_fx2.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

class HardwareOscilloscopeVerifyKXA : public AbstractHardwareOscilloscopeVerifyFX2 {
public:
  explicit HardwareOscilloscopeVerifyKXA(const OscilloscopeCapabilities& capabilities);

  // Built on the base's number, so a change there shows here too.
  uint32_t getVersion() const override {
    return AbstractHardwareOscilloscopeVerifyFX2::getVersion() + 2;
  }

  uint64_t verifyRecordLength(uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
                              const std::vector<bool>& enabledChannels) override;
  double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
};

class HardwareGeneratorVerifyKXA : public AbstractHardwareGeneratorVerifyFX2 {
public:
  explicit HardwareGeneratorVerifyKXA(const GeneratorCapabilities& capabilities);

  uint32_t getVersion() const override {
    return AbstractHardwareGeneratorVerifyFX2::getVersion() + 3;
  }

  // Returns 0 for a frequency mode above 1 or a signal type beyond the frequencyModes table.
  double verifyFrequency(uint32_t frequencyMode, uint32_t signalType, uint64_t dataLength,
                         double frequency, double width) override;
  double verifyOffset(uint32_t signalType, bool outputInvert, double offset,
                      double amplitude) override;
  // The result is a power of two from 2 to 262144.
  uint64_t verifyDataLength(uint64_t dataLength, uint32_t signalType) override;
};

std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyKXA(
    const OscilloscopeCapabilities& capabilities, uint32_t productId);
std::shared_ptr<AbstractHardwareGeneratorVerify> makeGeneratorVerifyKXA(
    const GeneratorCapabilities& capabilities);

}  // namespace Zorvan
