/*
 * Fills in what a KXF scope can do, from a small product table and fixed limits. The product is
 * looked up first and decides the input type, earth lock, impedance and resistance ranges of the
 * channels. The lists indexed by resolution all follow the order 8, 12, 14, 16 bits and must stay
 * the same length. The channel list must already have its final size, as the build only fills the
 * entries it finds.
 */
#include "models/kxf/capabilities_kxf.h"

#include <algorithm>
#include <stdexcept>

namespace Zorvan {

namespace {

struct ProductKXF {
  uint32_t productId;
  bool differential;
  bool earthLock;
};

constexpr ProductKXF kProducts[] = {
    {24, false, false}, {34, false, false}, {25, true, true},  {26, true, true},
    {31, true, true},   {36, true, true},   {37, true, true},  {32, true, false},
    {38, true, false},
};

// The result refers into the static table, so it stays valid after the call. A new product needs a
// row there, or it is rejected.
const ProductKXF& findProduct(uint32_t productId) {
  for (const ProductKXF& product : kProducts)
    if (product.productId == productId)
      return product;
  throw std::runtime_error("unknown product id");
}

constexpr double kKxfStreamDataRateMax = 200'000'000;

void buildChannel(ChannelCapabilities& channel, const ProductKXF& product, bool first) {
  channel.hasLinkTest = true;
  channel.hasEarthLock = product.earthLock;
  channel.connectorType = 1;
  // 0x13 sets bits 0, 1 and 4, the same indexes whose ranges are filled below; keep the two in
  // step.
  channel.couplings = 0x13;
  channel.isDifferential = product.differential;
  channel.isIsolated = false;
  channel.impedance = product.differential ? 2e6 : 1e6;
  channel.bandwidths = {50e6, 100e6, 150e6, 250e6};
  const std::vector<double> voltRanges = {0.2, 0.4, 0.8, 2, 4, 8, 20, 40, 80};
  channel.ranges[0] = voltRanges;
  channel.ranges[1] = voltRanges;
  if (product.differential)
    channel.ranges[4] = {100, 200, 500, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5, 1e6, 2e6};
  else
    channel.ranges[4] = {1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5, 1e6, 2e6};
  if (product.differential) {
    channel.earthLockThresholdMin = 0.01;
    channel.earthLockThresholdMax = 0.1;
  }
  // Only the first channel triggers on pulse widths, intervals and runts.
  channel.triggerKinds = first ? 0x61FF : 0x7F;
  // The entries go by bit position in the trigger kinds: 0x61FF sets bits 0 to 8, 13 and 14, and
  // positions 9 to 12 hold 0.
  if (first)
    channel.triggerConditions = {0, 0, 5, 5, 0, 7, 7, 30, 30, 0, 0, 0, 0, 30, 30};
  else
    channel.triggerConditions = {};
}

}  // namespace

void buildOscilloscopeCapabilitiesKXF(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info) {
  // Looked up before anything is written, so an unknown product leaves the capabilities untouched.
  const ProductKXF& product = findProduct(static_cast<uint32_t>(info.productId));
  capabilities.measureModes = 3;
  capabilities.resolutions = {8, 12, 14, 16};
  capabilities.resolutionEnhanced = {false, false, false, true};
  capabilities.clockSources = 3;
  capabilities.clockSourceFrequencies = {10'000'000, 16'369'000};
  capabilities.clockOutputs = 5;
  capabilities.clockOutputFrequencies = {16'369'000};
  capabilities.segmentCountMax = 1;
  capabilities.hasPresamplesValid = true;
  capabilities.streamDataRateMax = kKxfStreamDataRateMax;

  const std::vector<double> blockMax = {1e9, 5e8, 1e8, 6.25e6};
  capabilities.sampleRateMax[MeasureMode::Block] = blockMax;
  // Cleared because the loop appends; a second build would otherwise double the list.
  capabilities.sampleRateMax[MeasureMode::Stream].clear();
  for (size_t i = 0; i < blockMax.size(); ++i) {
    // Samples above 8 bits take two bytes in the stream. The limit of 2e8 therefore allows 2e8 S/s
    // at 8 bits and 1e8 at 12 and 14 bits, while 16 bits keep their block rate of 6.25e6.
    const double bytesPerSample = capabilities.resolutions[i] <= 8 ? 1 : 2;
    capabilities.sampleRateMax[MeasureMode::Stream].push_back(
        std::min(blockMax[i], kKxfStreamDataRateMax / bytesPerSample));
  }
  capabilities.sampleRateMin[MeasureMode::Block].assign(blockMax.size(), kSampleRateMinKXF);
  capabilities.sampleRateMin[MeasureMode::Stream].assign(blockMax.size(), kSampleRateMinKXF);

  capabilities.recordLengthMax[MeasureMode::Block] = 256'000'000;
  // Taken from the smallest resolution, which must stay first in the list: 8 bits give one byte
  // and a limit of 134,217,728 samples.
  const uint64_t firstBytes = capabilities.resolutions.front() <= 8 ? 1 : 2;
  capabilities.recordLengthMax[MeasureMode::Stream] = 268'435'456 / (2 * firstBytes);

  capabilities.triggerInputs = {{0x300100, "EXT 1", 3}, {0x300200, "EXT 2", 3}};
  capabilities.triggerOutputs = {{0x300100, "EXT 1", 0x18}, {0x300200, "EXT 2", 0x18}};

  for (size_t i = 0; i < capabilities.channels.size(); ++i)
    buildChannel(capabilities.channels[i], product, i == 0);
}

}  // namespace Zorvan
