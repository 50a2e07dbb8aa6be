/*
 * Refuses a channel as trigger source while a trigger is enabled on another member's channel, and
 * leaves the remaining conditions to the base class.
 */
#include "combined/hardware_oscilloscope_verify_combined_wqmb.h"

namespace Zorvan {

bool HardwareOscilloscopeVerifyCombinedWQMB::isChannelTriggerAvailable(
    uint16_t channel, uint32_t measureMode, uint8_t resolution,
    const std::vector<bool>& enabledChannels, const std::vector<bool>& triggerEnabledChannels,
    double sampleRate) {
  size_t first = 0;
  size_t count = 0;
  for (const auto& member : getVerifies()) {
    count = member->getCapabilities().channels.size();
    if (channel < first + count)
      break;
    first += count;
  }
  if (channel >= first + count)
    return false;
  // With two members of four channels, channel 5 gives first 4 and count 4, so a trigger enabled
  // on channel 2 refuses it.
  for (size_t i = 0; i < triggerEnabledChannels.size(); ++i) {
    if (triggerEnabledChannels[i] && (i < first || i >= first + count))
      return false;
  }
  return AbstractHardwareOscilloscopeVerifyCombined::isChannelTriggerAvailable(
      channel, measureMode, resolution, enabledChannels, triggerEnabledChannels, sampleRate);
}

}  // namespace Zorvan
