#pragma once

#include "models/abstract_hardware_oscilloscope_verify_fx2.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// Divider code of the 100 MHz sample clock (an even division, averaged over
// 4^(R-12) conversions above 12 bits); the rate becomes the realised one.
// A rate not above 0 is kept and gets the fastest code.
uint32_t clockDividerKXB(double& sampleRate, uint8_t resolution);
// Whole samples of a time-out, within the 32-bit counter; 0 for a time-out
// or a rate not above 0.
uint32_t timeoutSamplesKXB(double timeout, double sampleRate);

class HardwareOscilloscopeVerifyKXB : public AbstractHardwareOscilloscopeVerifyFX2 {
public:
  explicit HardwareOscilloscopeVerifyKXB(const OscilloscopeCapabilities& capabilities);

  uint32_t getVersion() const override {
    return AbstractHardwareOscilloscopeVerifyFX2::getVersion() + 2;
  }

  double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  double verifyTriggerTimeout(uint32_t measureMode, double timeout, double sampleRate) override;
};

std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyKXB(
    const OscilloscopeCapabilities& capabilities, uint32_t productId);

}  // namespace Zorvan
