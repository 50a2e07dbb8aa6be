#pragma once

#include "models/abstract_hardware_oscilloscope_verify_combined.h"

namespace Zorvan {

// The settings rules of a wireless combination: only one member's channels
// may trigger, since the trigger reaches the others over the radio.
class HardwareOscilloscopeVerifyCombinedWQMB final
    : public AbstractHardwareOscilloscopeVerifyCombined {
public:
  using AbstractHardwareOscilloscopeVerifyCombined::AbstractHardwareOscilloscopeVerifyCombined;

  bool isChannelTriggerAvailable(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                                 const std::vector<bool>& enabledChannels,
                                 const std::vector<bool>& triggerEnabledChannels,
                                 double sampleRate) override;
};

}  // namespace Zorvan
