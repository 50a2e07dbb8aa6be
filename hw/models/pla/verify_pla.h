/*
 * Declares the verifier that narrows the base class's rate and trigger time-out to values the
 * sample clock can produce, and the factory that hands it out as a shared pointer to the abstract
 * verifier.
 */
#pragma once

#include "models/abstract_hardware_oscilloscope_verify_fx2.h"
#include "models/samples_from_time.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// Sample rates are the 100 MHz clock divided by a whole number.
class HardwareOscilloscopeVerifyPLA : public AbstractHardwareOscilloscopeVerifyFX2 {
public:
  explicit HardwareOscilloscopeVerifyPLA(const OscilloscopeCapabilities& capabilities);

  // Added to the base's number, so a change of the base version shows here as well.
  uint32_t getVersion() const override {
    return AbstractHardwareOscilloscopeVerifyFX2::getVersion() + 2;
  }

  double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  double verifyTriggerTimeout(uint32_t measureMode, double timeout, double sampleRate) override;
};

// The product id is there to fit OscilloscopeVerifyFactory; it does not affect the result.
std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeOscilloscopeVerifyPLA(
    const OscilloscopeCapabilities& capabilities, uint32_t productId);

}  // namespace Zorvan
