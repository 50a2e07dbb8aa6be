/*
 * Fills the capability record of a 10-bit scope: limits per measure mode first, then one identical
 * front end for each channel record. The channel list itself is neither grown nor shrunk.
 */
#include "models/pla/capabilities_pla.h"

namespace Zorvan {

void buildOscilloscopeCapabilitiesPLA(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& /*info*/) {
  capabilities.measureModes = 3;
  capabilities.resolutions = {10};
  capabilities.resolutionEnhanced = {false};
  capabilities.clockSources = 2;
  capabilities.clockSourceFrequencies.clear();
  capabilities.clockOutputs = 1;
  capabilities.clockOutputFrequencies.clear();
  // The rate lists are appended to, not replaced, so the record must arrive with them empty; a
  // second run on the same record would add second entries.
  capabilities.sampleRateMax[MeasureMode::Stream].push_back(10'000'000);
  capabilities.sampleRateMax[MeasureMode::Block].push_back(100'000'000);
  capabilities.sampleRateMin[MeasureMode::Stream].push_back(kSampleRateMinPLA);
  capabilities.sampleRateMin[MeasureMode::Block].push_back(kSampleRateMinPLA);
  // This comes to 16'777'216 samples, sixteen times the block limit.
  capabilities.recordLengthMax[MeasureMode::Stream] = 67'108'864 / (2 * 2);
  capabilities.recordLengthMax[MeasureMode::Block] = 1'048'576;
  capabilities.segmentCountMax = 1;
  capabilities.hasPresamplesValid = true;

  for (ChannelCapabilities& channel : capabilities.channels) {
    channel.connectorType = 2;
    channel.couplings = 3;
    channel.isDifferential = true;
    channel.isIsolated = false;
    channel.impedance = 2'100'000;
    channel.bandwidths = {50'000'000};
    // Front-end and calibration tables are indexed by the position here.
    const std::vector<double> ranges = {0.2, 0.4, 0.8, 2, 4, 8, 20, 40, 80, 200, 400, 800};
    // Both lists get the same values in the same order, so a position means the same range in
    // either.
    channel.ranges[0] = ranges;
    channel.ranges[1] = ranges;
    channel.triggerKinds = 15;
  }
}

}  // namespace Zorvan
