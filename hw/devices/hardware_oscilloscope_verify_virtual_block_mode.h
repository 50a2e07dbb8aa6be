#pragma once

#include "devices/abstract_hardware_oscilloscope_verify.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

// a x b samples, truncated towards zero. Products of 2^64 and more give the
// largest count; NaN, negatives and 0 x infinity give 0.
uint64_t timeToSampleCount(double a, double b) noexcept;

// Settings verification of a streaming scope that runs block measurements
// in software: block mode is answered from the wrapper's own capability
// record, with the inner scope's stream limits; stream mode is the inner
// scope's. Trigger time-outs and times are whole samples, as the wrapper
// counts them.
class HardwareOscilloscopeVerifyVirtualBlockMode final : public AbstractHardwareOscilloscopeVerify {
public:
  HardwareOscilloscopeVerifyVirtualBlockMode(
      const OscilloscopeCapabilities& capabilities,
      std::shared_ptr<AbstractHardwareOscilloscopeVerify> innerVerify);

  uint32_t getVersion() const override {
    return AbstractHardwareOscilloscopeVerify::getVersion() + 2;
  }

  uint64_t verifyRecordLength(uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
                              const std::vector<bool>& enabledChannels) override;
  double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  double verifyTriggerTimeout(uint32_t measureMode, double timeout, double sampleRate) override;
  // Only the longer-than condition has a time here; any other throws
  // "Not implemented!".
  double verifyTriggerTime(uint16_t channel, uint32_t timeIndex, uint32_t measureMode,
                           uint32_t triggerKind, uint32_t triggerCondition, double time,
                           double sampleRate) override;

private:
  std::shared_ptr<AbstractHardwareOscilloscopeVerify> innerVerify;
};

}  // namespace Zorvan
