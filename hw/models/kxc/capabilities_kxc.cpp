/*
 * Fills the scope and generator capability records with fixed limits; the one value taken from the
 * hardware info is the bandwidth of the second scope channel, which follows the board revision.
 * Channels are filled by position, the first two as voltage inputs and later ones as multi-purpose
 * inputs, so their order and number must be settled before the call. The scope's rate tables run
 * parallel to its resolutions, and the generator's frequency tables are indexed by signal type.
 */
#include "models/kxc/capabilities_kxc.h"

#include <cmath>
#include <vector>

namespace Zorvan {

namespace {

constexpr double kKxcStreamDataRateMax = 40'000'000;
constexpr uint64_t kStreamMemoryWords = 67'108'864;

// Boards up to revision 1.6 carry the 100 MHz front end on channel 1.
bool hasSlowSecondChannel(const PcbVersion& pcb) {
  // low is compared first, so it acts as the major number: 0.9 and 1.6 are slow, 1.7 and 2.0 are
  // not.
  return pcb.low == 0 || (pcb.low == 1 && pcb.high <= 6);
}

// Coupling bits 0, 1 and 4 go with the range slots 0, 1 and 4 filled here. Slots 2 and 3 are not
// touched and keep what they held.
void buildVoltageChannel(ChannelCapabilities& channel, double bandwidth) {
  channel.connectorType = 1;
  channel.couplings = 0x13;
  channel.isDifferential = false;
  channel.isIsolated = false;
  channel.impedance = 1e6;
  channel.bandwidths = {bandwidth};
  const std::vector<double> voltRanges = {0.2, 0.4, 0.8, 2, 4, 8, 20, 40, 80};
  channel.ranges[0] = voltRanges;
  channel.ranges[1] = voltRanges;
  channel.ranges[4] = {100, 200, 500, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5, 1e6, 2e6};
  // The front end has no EarthLock circuit: a threshold could only ever be
  // stored, never acted on.
  channel.hasEarthLock = false;
}

// The five coupling bits go with the five range slots filled here, so a change to one usually
// concerns the other.
void buildMultiPurposeChannel(ChannelCapabilities& channel) {
  channel.connectorType = 2;
  channel.couplings = 0x1F;
  channel.isDifferential = false;
  channel.isIsolated = false;
  channel.impedance = 1e6;
  channel.bandwidths = {50e3};
  const std::vector<double> voltRanges = {0.2, 0.4, 0.8, 2, 4, 8, 20, 40, 80, 200, 400};
  const std::vector<double> currentRanges = {0.02, 0.04, 0.08, 0.2, 0.4};
  channel.ranges[0] = voltRanges;
  channel.ranges[1] = voltRanges;
  channel.ranges[2] = currentRanges;
  channel.ranges[3] = currentRanges;
  channel.ranges[4] = {100, 200, 1e3, 2e3, 1e4, 2e4, 1e5, 2e5, 1e6, 2e6};
  channel.hasEarthLock = false;
}

}  // namespace

void buildOscilloscopeCapabilitiesKXC(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& info) {
  capabilities.measureModes = 3;
  capabilities.resolutions = {8, 12, 14, 16};
  capabilities.resolutionEnhanced = {false, false, false, true};
  capabilities.clockSources = 3;
  capabilities.clockSourceFrequencies = {10'000'000, 16'369'000};
  capabilities.clockOutputs = 5;
  capabilities.clockOutputFrequencies = {10'000'000, 16'369'000};

  // Streaming double-buffers the sample memory.
  const uint64_t firstBytes = (uint64_t{capabilities.resolutions.front()} + 7) / 8;
  capabilities.recordLengthMax[MeasureMode::Stream] = kStreamMemoryWords / (2 * firstBytes);
  // 67107840 samples, 1024 fewer than kStreamMemoryWords.
  capabilities.recordLengthMax[MeasureMode::Block] = 0x3FFFC00;

  // One rate per resolution, in the order 8, 12, 14 and 16 bits.
  capabilities.sampleRateMax[MeasureMode::Block] = {5e8, 5e8, 1e8, 6.25e6};
  capabilities.sampleRateMax[MeasureMode::Stream].clear();
  // The data rate limit is shared out by sample size: 4e7 samples per second at 8 bits with one
  // byte each, 2e7 at the wider resolutions with two.
  for (uint8_t bits : capabilities.resolutions)
    capabilities.sampleRateMax[MeasureMode::Stream].push_back(kKxcStreamDataRateMax /
                                                              (bits <= 8 ? 1 : 2));
  const size_t count = capabilities.resolutions.size();
  capabilities.sampleRateMin[MeasureMode::Stream].assign(count, kSampleRateMinKXC);
  capabilities.sampleRateMin[MeasureMode::Block].assign(count, kSampleRateMinKXC);
  capabilities.segmentCountMax = 1024;
  capabilities.streamDataRateMax = kKxcStreamDataRateMax;
  capabilities.hasPresamplesValid = true;

  for (size_t i = 0; i < capabilities.channels.size(); ++i) {
    ChannelCapabilities& channel = capabilities.channels[i];
    // The board revision matters for index 1 alone; index 0 has 250e6 on any board.
    if (i < 2)
      buildVoltageChannel(channel,
                          i == 1 && hasSlowSecondChannel(info.pcbVersion) ? 100e6 : 250e6);
    else
      buildMultiPurposeChannel(channel);
    channel.triggerKinds = 0x1FF;
    // Nine entries, as many as there are bits set in triggerKinds, so a new kind needs an entry
    // here as well.
    channel.triggerConditions = {0, 0, 5, 5, 0, 7, 7, 6, 6};
  }

  // The inputs are appended to what the list already holds, while the outputs below replace
  // theirs. The list must therefore be empty on entry for these to be its only entries.
  capabilities.triggerInputs.push_back({0x300100, "EXT 1", 3});
  capabilities.triggerInputs.push_back({0x300200, "EXT 2", 3});
  capabilities.triggerInputs.push_back({0x300300, "EXT 3", 3});
  capabilities.triggerInputs.push_back({0x200000, "Generator start", 0});
  capabilities.triggerInputs.push_back({0x200001, "Generator stop", 0});
  capabilities.triggerInputs.push_back({0x200002, "Generator new period", 0});
  capabilities.triggerOutputs = {
      {0x300100, "EXT 1", 0x18}, {0x300200, "EXT 2", 0x18}, {0x300300, "EXT 3", 0x18}};
}

void buildGeneratorCapabilitiesKXC(GeneratorCapabilities& capabilities,
                                   const HardwareInfo& /*info*/) {
  capabilities.connectorType = 1;
  capabilities.hasOutputInvert = true;
  capabilities.burstCountMax = 4'294'967'295;
  capabilities.burstSampleCountMin = 2;
  capabilities.burstSampleCountMax = 67'108'863;
  capabilities.modes = 0xFFF;
  capabilities.isDifferential = false;
  capabilities.impedance = 50;
  capabilities.resolution = 14;
  capabilities.signalTypes = 0x7F;
  // Bits 0, 1, 2, 5 and 6, the same types that have a limit in row 0 of frequencyMax.
  capabilities.phaseSignalTypes = 0x67;
  capabilities.edgeTimeSignalTypes = 0x40;
  capabilities.amplitudeMin = 0;
  capabilities.amplitudeMax = 12;
  capabilities.amplitudeRanges = {0.12, 1.2, 12};
  // The slowest sample clock: the synthesiser's lowest step over the
  // largest divider.
  capabilities.frequencyMin = {1e-6, std::ldexp(2.4e8, -33)};
  // Rows are frequency modes and columns signal types. A type has a nonzero limit in row 0 where
  // bit 0 of its frequencyModes entry is set, and in row 1 where bit 1 is set: type 4 has 2 and
  // only a row 1 limit, type 5 has 3 and both. The three tables have to change together.
  capabilities.frequencyMax[0] = {4e7, 4e7, 4e7, 0, 0, 4e7, 1e7};
  capabilities.frequencyMax[1] = {0, 0, 0, 0, 2.4e8, 2.4e8, 0};
  capabilities.frequencyModes = {1, 1, 1, 0, 2, 3, 1};
  capabilities.offsetMax = 12;
  capabilities.offsetMin = -12;
  capabilities.amplitudeOffsetCoupled = true;
  capabilities.outputValueMin = -12;
  capabilities.outputValueMax = 12;
  capabilities.phaseMax = 1;
  capabilities.phaseMin = 0;
  capabilities.symmetryMax = 1;
  capabilities.symmetryMin = 0;
  capabilities.widthMin = 2e-8;
  capabilities.edgeTimeMin = 8e-9;
  capabilities.dataRawType = 6;
  // The codes are symmetric about the zero code, with 32767 steps to either end, which leaves code
  // 0 outside the range.
  capabilities.dataRawValueMin = 1;
  capabilities.dataRawValueZero = 32'768;
  capabilities.dataRawValueMax = 65'535;
  capabilities.dataLengthMin = 1;
  capabilities.dataLengthMax = 67'108'864;
  capabilities.triggerInputs = {
      {0x300100, "EXT 1", 3}, {0x300200, "EXT 2", 3}, {0x300300, "EXT 3", 3}};
  capabilities.triggerOutputs = {
      {0x300100, "EXT 1", 7}, {0x300200, "EXT 2", 7}, {0x300300, "EXT 3", 39}};
}

}  // namespace Zorvan
