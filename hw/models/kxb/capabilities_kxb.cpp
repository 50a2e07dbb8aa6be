/*
 * Fills the scope capability record with fixed limits; only the differential flag and the
 * impedance of the channels depend on the product id. The rate tables and the enhanced flags run
 * parallel to the resolutions, so adding or removing a resolution needs the same change in each.
 * Lists are assigned, or cleared before they are filled, so building twice gives the same record.
 * Channels already present are filled in place and none is added.
 */
#include "models/kxb/capabilities_kxb.h"

#include <algorithm>
#include <cmath>

namespace Zorvan {

namespace {
bool isDifferentialProduct(uint32_t productId) {
  return productId == 20 || productId == 39 || productId == 40 || productId == 43;
}
}  // namespace

void buildOscilloscopeCapabilitiesKXB(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info) {
  capabilities.measureModes = 3;
  capabilities.resolutions = {12, 14, 16};
  capabilities.resolutionEnhanced = {false, true, true};
  capabilities.clockSources = 2;
  capabilities.clockSourceFrequencies = {100'000'000};
  capabilities.clockOutputs = 1;
  capabilities.clockOutputFrequencies.clear();
  // The firmware computes this in single precision.
  const float firstBytes = std::ceil(static_cast<float>(capabilities.resolutions.front()) / 8);
  // 12 bits take 2 bytes, so the limit is 67108864 / 4 = 16777216 samples.
  capabilities.recordLengthMax[MeasureMode::Stream] =
      static_cast<uint64_t>(67'108'864.0F / (firstBytes * 2));
  capabilities.recordLengthMax[MeasureMode::Block] = 131'072;
  // These are 5e7 divided by 1, 16 and 256, the factors clockDividerKXB applies at 12, 14 and 16
  // bits.
  const std::vector<double> blockMax = {50'000'000, 3'125'000, 195'312.5};
  capabilities.sampleRateMax[MeasureMode::Block] = blockMax;
  capabilities.sampleRateMax[MeasureMode::Stream].clear();
  // The cap leaves 16 bits at its lower block rate: 500000, 500000, 195312.5.
  for (double rate : blockMax)
    capabilities.sampleRateMax[MeasureMode::Stream].push_back(std::min(500'000.0, rate));
  capabilities.sampleRateMin[MeasureMode::Block].assign(blockMax.size(), kSampleRateMinKXB);
  capabilities.sampleRateMin[MeasureMode::Stream].assign(blockMax.size(), kSampleRateMinKXB);
  capabilities.segmentCountMax = 1;
  capabilities.hasPresamplesValid = true;
  capabilities.triggerInputs = {{0x300100, "EXT 1", 3}};

  const bool differential = isDifferentialProduct(static_cast<uint32_t>(info.productId));
  for (ChannelCapabilities& channel : capabilities.channels) {
    channel.connectorType = 1;
    channel.couplings = 3;
    channel.isDifferential = differential;
    channel.isIsolated = false;
    channel.impedance = differential ? 2e6 : 1e6;
    channel.bandwidths = {50e6};
    const std::vector<double> voltRanges = {0.2, 0.4, 0.8, 2, 4, 8, 20, 40, 80};
    channel.ranges[0] = voltRanges;
    channel.ranges[1] = voltRanges;
    channel.triggerKinds = 0xF;
    channel.triggerConditions = {};
  }
}

}  // namespace Zorvan
