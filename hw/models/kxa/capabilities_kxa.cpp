/*
 * Fills the scope and generator capability records with fixed limits, and can cut one resolution
 * back out of a built scope record. The per-resolution tables are parallel vectors: one index in
 * the resolutions, the enhanced flags and the sample rate tables speaks of the same resolution, so
 * they must keep the same length and order. Channels are filled in place, so the channel list has
 * to be sized before the scope record is built. Removal shifts the later entries of those tables
 * down together.
 */
#include "models/kxa/capabilities_kxa.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Zorvan {

namespace {

constexpr uint32_t kFirstSerialWithTriggerInput = 12941;

// An index past the end is ignored, so a table shorter than the resolution list stays as it is and
// nothing is erased out of bounds.
template <typename T>
void eraseAt(std::vector<T>& values, size_t index) {
  if (index < values.size())
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace

void buildOscilloscopeCapabilitiesKXA(OscilloscopeCapabilities& capabilities,
                                      const HardwareInfo& /*info*/) {
  capabilities.measureModes = 3;
  capabilities.resolutions = {8, 12, 14, 16};
  capabilities.resolutionEnhanced = {false, false, true, true};
  capabilities.clockSources = 3;
  capabilities.clockSourceFrequencies = {100'000'000};
  capabilities.clockOutputs = 1;
  capabilities.clockOutputFrequencies.clear();
  capabilities.recordLengthMax[MeasureMode::Block] = 262'144;
  // The firmware computes this in single precision.
  const float firstBytes = std::ceil(static_cast<float>(capabilities.resolutions.front()) / 8);
  // With 8 bits first, firstBytes is 1 and the limit is 67108864 / 4 = 16777216 samples. A first
  // entry of 12 bits would take 2 bytes and halve it.
  capabilities.recordLengthMax[MeasureMode::Stream] =
      static_cast<uint64_t>(67'108'864.0F / (4 * firstBytes));
  // One rate per resolution, in the order 8, 12, 14 and 16 bits.
  const std::vector<double> blockMax = {1e8, 5e7, 6.25e6, 390'625};
  capabilities.sampleRateMax[MeasureMode::Block] = blockMax;
  capabilities.sampleRateMin[MeasureMode::Block].clear();
  // The 8-bit converter mode runs at its one full rate only.
  for (double rate : blockMax)
    capabilities.sampleRateMin[MeasureMode::Block].push_back(rate == 1e8 ? 1e8 : kSampleRateMinKXA);
  capabilities.sampleRateMax[MeasureMode::Stream].assign(blockMax.size(), 10'000);
  capabilities.sampleRateMin[MeasureMode::Stream].assign(blockMax.size(), kSampleRateMinKXA);
  capabilities.segmentCountMax = 1;
  capabilities.hasPresamplesValid = false;

  // The start command addresses the inputs by their position in this list.
  capabilities.triggerInputs.push_back({0x300100, "EXT 1", 3});
  // The entries are appended, so their positions count from 0 only if the list was empty on entry.
  capabilities.triggerInputs.push_back({0x200000, "Generator start", 0});
  capabilities.triggerInputs.push_back({0x200001, "Generator stop", 0});
  capabilities.triggerInputs.push_back({0x200002, "Generator new period", 0});

  for (ChannelCapabilities& channel : capabilities.channels) {
    channel.connectorType = 1;
    channel.couplings = 3;
    channel.isDifferential = false;
    channel.isIsolated = false;
    channel.impedance = 1e6;
    channel.bandwidths = {5e7};
    const std::vector<double> voltRanges = {0.2, 0.4, 0.8, 2, 4, 8, 20, 40, 80};
    channel.ranges[0] = voltRanges;
    channel.ranges[1] = voltRanges;
    channel.triggerKinds = 15;
    channel.triggerConditions = {};
  }
}

void buildGeneratorCapabilitiesKXA(GeneratorCapabilities& capabilities, const HardwareInfo& info) {
  capabilities.connectorType = 1;
  capabilities.hasOutputInvert = false;
  capabilities.burstCountMax = 65'535;
  capabilities.burstSampleCountMin = 0;
  capabilities.burstSampleCountMax = 0;
  capabilities.modes = 3;
  capabilities.isDifferential = false;
  capabilities.impedance = 50;
  capabilities.resolution = 14;
  capabilities.signalTypes = 0x3F;
  capabilities.phaseSignalTypes = 0;
  capabilities.edgeTimeSignalTypes = 0;
  capabilities.amplitudeMin = 0;
  capabilities.amplitudeMax = 12;
  capabilities.amplitudeRanges = {0.12, 1.2, 12};
  capabilities.frequencyMin = {0.001, 1};
  const std::array<double, 6> signalMax = {2e6, 2e6, 2e6, 0, 0, 2e6};
  const std::array<double, 6> sampleMax = {0, 0, 0, 0, 0, 5e7};
  // Bit 0 of a mode word goes with a limit in row 0 of frequencyMax, bit 1 with one in row 1. Type
  // 5 has both limits, hence 3; types 3 and 4 have neither.
  const std::array<uint32_t, 6> frequencyModes = {1, 1, 1, 0, 0, 3};
  for (size_t type = 0; type < 6; ++type) {
    capabilities.frequencyMax[0][type] = signalMax[type];
    capabilities.frequencyMax[1][type] = sampleMax[type];
    capabilities.frequencyModes[type] = frequencyModes[type];
  }
  // The pulse word is left as found; its limits follow it.
  if ((capabilities.frequencyModes[6] & 1) != 0)
    capabilities.frequencyMax[0][6] = 2e6;
  // With a bit clear, the matching limit of entry 6 keeps the value it had, so that mode word must
  // be initialised before the call.
  if ((capabilities.frequencyModes[6] & 2) != 0)
    capabilities.frequencyMax[1][6] = 5e7;
  capabilities.offsetMax = 12;
  capabilities.offsetMin = -12;
  capabilities.amplitudeOffsetCoupled = true;
  capabilities.outputValueMin = -12;
  capabilities.outputValueMax = 12;
  capabilities.phaseMax = 0;
  capabilities.phaseMin = 0;
  capabilities.symmetryMax = 1;
  capabilities.symmetryMin = 0;
  capabilities.widthMin = 0;
  capabilities.edgeTimeMin = 0;
  capabilities.dataRawType = 6;
  // The zero code lies midway, with 32767 steps down to 1 and 32767 steps up to 65535.
  capabilities.dataRawValueMin = 1;
  capabilities.dataRawValueZero = 32'768;
  capabilities.dataRawValueMax = 65'535;
  capabilities.dataLengthMin = 2;
  capabilities.dataLengthMax = 262'144;
  // Cleared first, so a unit without the input ends with an empty list and a repeated call adds no
  // second entry.
  capabilities.triggerInputs.clear();
  if (info.serialNumber >= kFirstSerialWithTriggerInput || info.isDemo)
    capabilities.triggerInputs.push_back({0x300200, "GEN TRIG IN", 2});
  capabilities.triggerOutputs.clear();
}

void removeResolutionKXA(OscilloscopeCapabilities& capabilities, uint8_t resolution) {
  auto& resolutions = capabilities.resolutions;
  const auto found = std::find(resolutions.begin(), resolutions.end(), resolution);
  // Checked before the first erase, so an unknown resolution leaves the record unchanged.
  if (found == resolutions.end())
    throw std::out_of_range("value not found");
  // Kept as an index because the first erase invalidates the iterator and the other tables need
  // the same position. Removing 8 bits gives index 0, which also drops the 1e8 block rate and
  // leaves 5e7 lined up with 12 bits.
  const auto index = static_cast<size_t>(found - resolutions.begin());
  eraseAt(resolutions, index);
  eraseAt(capabilities.resolutionEnhanced, index);
  for (size_t mode = 0; mode < 2; ++mode) {
    eraseAt(capabilities.sampleRateMin[mode], index);
    eraseAt(capabilities.sampleRateMax[mode], index);
  }
}

}  // namespace Zorvan
