/*
 * Builds the byte payloads of the start and link test requests. A start is one scope block, then
 * the channel blocks, then the trigger inputs and outputs, each block led by its size in four
 * bytes. The fields carry no tags, so the order and width of the append calls are the format
 * itself. The capabilities decide how many blocks are sent, and the settings only fill them.
 */
#include "network/zviss_start_payload.h"

#include "data_unpacker.h"
#include "network/network_requests.h"
#include "network/zviss_wire.h"

#include <stdexcept>

namespace Zorvan::ZVISS {

namespace {

using Network::appendValue;

constexpr uint32_t kStartClockSourceNone = 2;
constexpr uint32_t kStartClockOutputNone = 3;
constexpr uint32_t kStartCouplingNone = 5;
constexpr uint64_t kStartPresamplesValidOn = UINT64_MAX;

// The entry at index, or 0 when the list has none there.
double startEntryOrZero(const std::vector<double>& values, uint64_t index) {
  return index < values.size() ? values[index] : 0.0;
}

void appendScopeSettings(const OscilloscopeSettings& settings,
                         const OscilloscopeCapabilities& capabilities, std::vector<uint8_t>& out) {
  // The size leaves out its own four bytes. It must match the appends below: four single bytes,
  // eight 8-byte values, one 4-byte count and a last byte make 4 + 64 + 4 + 1 = 73.
  appendValue<uint32_t>(out, kScopeSettingsSize);
  appendValue<uint8_t>(out, enumOnWire(settings.measureMode, kMeasureModeNone));
  appendValue<uint8_t>(out, enumOnWire(settings.clockSource, kStartClockSourceNone));
  appendValue<uint8_t>(out, enumOnWire(settings.clockOutput, kStartClockOutputNone));
  appendValue<uint8_t>(out, settings.resolution);
  appendValue<double>(out, settings.sampleRate);
  appendValue<uint64_t>(out, settings.recordLength);
  appendValue<uint32_t>(out, settings.segmentCount);
  appendValue<double>(out, settings.preSampleRatio);
  // The same flag travels twice: here as 64 bits, all set or all clear, and as a single byte at
  // the end of the block.
  appendValue<uint64_t>(out, settings.presamplesValid ? kStartPresamplesValidOn : 0);
  appendValue<double>(out, settings.triggerTimeout);
  appendValue<double>(out, settings.triggerDelay);
  // An index past the frequency list sends 0.0 instead of throwing, unlike a channel's range
  // index.
  appendValue<double>(out, startEntryOrZero(capabilities.clockSourceFrequencies,
                                       settings.clockSourceFrequencyIndex));
  appendValue<double>(out, startEntryOrZero(capabilities.clockOutputFrequencies,
                                       settings.clockOutputFrequencyIndex));
  appendValue<uint8_t>(out, settings.presamplesValid ? 1 : 0);
}

void appendChannelSettings(const ChannelSettings& channel, const ChannelCapabilities& capability,
                           std::vector<uint8_t>& out) {
  // at() throws for a coupling past the lists and a range past its list.
  const double range = capability.ranges.at(channel.coupling).at(channel.rangeIndex.load());
  // The range was looked up first, for disabled channels too, so a bad index throws before any
  // byte of this block is added. The size is five single bytes and eight doubles: 5 + 64 = 69.
  appendValue<uint32_t>(out, kChannelSettingsSize);
  appendValue<uint8_t>(out, channel.enabled ? 1 : 0);
  appendValue<uint8_t>(out, enumOnWire(channel.coupling, kStartCouplingNone));
  appendValue<double>(out, range);
  appendValue<uint8_t>(out, channel.triggerEnabled ? 1 : 0);
  appendValue<uint8_t>(out, enumOnWire(channel.triggerKind, kTriggerKindNone));
  appendValue<double>(out, channel.triggerLevels[0].load());
  appendValue<double>(out, channel.triggerLevels[1].load());
  appendValue<double>(out, channel.triggerHysteresis[0]);
  appendValue<double>(out, channel.triggerHysteresis[1]);
  appendValue<uint8_t>(out, enumOnWire(channel.triggerCondition, kTriggerConditionNone));
  appendValue<double>(out, channel.triggerTimes[0]);
  // The bandwidth sits between the two trigger times, so these three lines cannot be regrouped.
  appendValue<double>(out, startEntryOrZero(capability.bandwidths, channel.bandwidthIndex));
  appendValue<double>(out, channel.triggerTimes[1]);
}

}  // namespace

std::vector<uint8_t> packStartPayload(const OscilloscopeSettings& settings,
                                      const OscilloscopeCapabilities& capabilities) {
  const size_t channelCount = capabilities.channels.size();
  std::vector<uint8_t> out;
  // A trigger block takes 6 bytes, 4 for its size and 2 of settings. Two channels with one trigger
  // input and one output need 77 + 2 * 73 + 12 = 235.
  out.reserve(4 + kScopeSettingsSize + channelCount * (4 + kChannelSettingsSize) +
              6 * (capabilities.triggerInputs.size() + capabilities.triggerOutputs.size()));
  appendScopeSettings(settings, capabilities, out);
  for (size_t i = 0; i < channelCount; ++i)
    appendChannelSettings(settings.channels.at(i), capabilities.channels[i], out);
  // A descriptor without a matching state is sent with default settings, which keeps one block per
  // descriptor; states past the descriptors are ignored.
  for (size_t i = 0; i < capabilities.triggerInputs.size(); ++i)
    packTriggerInputSettings(
        i < settings.triggerInputs.size() ? settings.triggerInputs[i] : TriggerInputState{}, out);
  for (size_t i = 0; i < capabilities.triggerOutputs.size(); ++i)
    packTriggerOutputSettings(
        i < settings.triggerOutputs.size() ? settings.triggerOutputs[i] : TriggerOutputState{},
        out);
  return out;
}

std::vector<uint8_t> packLinkTestPayload(const OscilloscopeSettings& settings,
                                         size_t channelCount) {
  // Channels the settings do not cover stay false: with a count of 4 and settings for 2, the last
  // two flags are off.
  std::vector<bool> enabled(channelCount, false);
  for (size_t i = 0; i < channelCount && i < settings.channels.size(); ++i)
    enabled[i] = settings.channels[i].enabled;
  std::vector<uint8_t> out;
  appendFlagSet(out, enabled);
  return out;
}

}  // namespace Zorvan::ZVISS
