#pragma once

#include "models/abstract_hardware_oscilloscope_verify_fx2.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// Divider of the 250 kHz (clock index 0) or the 200 kHz (index 1) sample
// clock that comes nearest to the rate; a tie takes 250 kHz.
uint32_t clockDividerKXP(double sampleRate, uint32_t& clockIndex);

class HardwareOscilloscopeVerifyKXP : public AbstractHardwareOscilloscopeVerifyFX2 {
public:
  explicit HardwareOscilloscopeVerifyKXP(const OscilloscopeCapabilities& capabilities);

  uint32_t getVersion() const override {
    return AbstractHardwareOscilloscopeVerifyFX2::getVersion() + 2;
  }

  uint64_t verifyRecordLength(uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
                              const std::vector<bool>& enabledChannels) override;
  double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
};

std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyKXP(
    const OscilloscopeCapabilities& capabilities, uint32_t productId);

}  // namespace Zorvan
