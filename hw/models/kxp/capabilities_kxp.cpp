/*
 * Fills the capability record of a scope with one 16-bit resolution, first the limits of the whole
 * instrument and then the same front end for each channel record. Lists are assigned or cleared
 * rather than appended to, so building the same record twice gives the same result.
 */
#include "models/kxp/capabilities_kxp.h"

#include <algorithm>

namespace Zorvan {

void buildOscilloscopeCapabilitiesKXP(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& /*info*/) {
  capabilities.measureModes = 1;
  capabilities.resolutions = {16};
  capabilities.resolutionEnhanced = {false};
  capabilities.clockSources = 2;
  capabilities.clockSourceFrequencies.clear();
  capabilities.clockOutputs = 1;
  capabilities.clockOutputFrequencies.clear();
  capabilities.recordLengthMax[MeasureMode::Block] = 1'048'576;
  // 67'108'864 / 4 is 16'777'216, so the smaller value, 1'048'576, wins and streaming gets the
  // same limit as block mode.
  capabilities.recordLengthMax[MeasureMode::Stream] =
      std::min<uint64_t>(1'048'576, 67'108'864 / (2 * 2));
  for (size_t mode = 0; mode < 2; ++mode) {
    capabilities.sampleRateMax[mode] = {250'000};
    capabilities.sampleRateMin[mode] = {kSampleRateMinKXP};
  }
  capabilities.segmentCountMax = 1;
  capabilities.hasPresamplesValid = true;
  capabilities.triggerInputs.clear();

  for (ChannelCapabilities& channel : capabilities.channels) {
    channel.connectorType = 3;
    channel.couplings = 1;
    channel.isDifferential = true;
    channel.isIsolated = true;
    channel.impedance = 1e6;
    channel.bandwidths = {200'000};
    channel.ranges[0] = {2, 4, 8, 20, 40, 80, 200, 400, 450};
    channel.triggerKinds = 0xF;
    // Only the window kinds have a "longer than", served by the software
    // triggers of the virtual block mode.
    channel.triggerConditions = {};
    // The reset has to come before these two entries, since it would wipe them.
    channel.triggerConditions[2] = 5;
    channel.triggerConditions[3] = 5;
  }
}

}  // namespace Zorvan
