/*
 * Answers settings questions for several oscilloscopes acting as one by asking the members' own
 * verification objects. setVerifies fills two views of the members: verifies, which the record
 * length and sample rate checks walk in order, and channelMap, which the single-channel checks
 * index by combined channel number. Wherever flags are passed on, memberSlice cuts them down so
 * that a member sees its channels numbered from 0. Until setVerifies has run, length and rate come
 * from the base class alone and no channel is found.
 */
#include "models/abstract_hardware_oscilloscope_verify_combined.h"

#include "models/channel_slice.h"

#include <algorithm>
#include <stdexcept>

namespace Zorvan {

AbstractHardwareOscilloscopeVerifyCombined::AbstractHardwareOscilloscopeVerifyCombined(
    const OscilloscopeCapabilities& capabilities)
    : AbstractHardwareOscilloscopeVerify(capabilities) {
  typeId = kTypeId;
}

// The channel map holds shares of the member objects too: it goes first.
AbstractHardwareOscilloscopeVerifyCombined::~AbstractHardwareOscilloscopeVerifyCombined() {
  channelMap.clear();
  verifies.clear();
}

void AbstractHardwareOscilloscopeVerifyCombined::setVerifies(const Verifies& memberVerifies) {
  // Checked before anything is stored, so a throw leaves the object as it was; the other methods
  // dereference members without a null test.
  if (std::any_of(memberVerifies.begin(), memberVerifies.end(),
                  [](const auto& member) { return !member; }))
    throw std::invalid_argument("Empty member verification");
  verifies = memberVerifies;
  // Members with 4 and 2 channels give six entries: combined channels 0 to 3 are indexes 0 to 3 of
  // the first member, 4 and 5 are indexes 0 and 1 of the second.
  for (const auto& member : verifies) {
    const size_t count = member->getCapabilities().channels.size();
    for (size_t j = 0; j < count; ++j)
      channelMap.push_back({member, static_cast<uint16_t>(j)});
  }
}

std::vector<bool> AbstractHardwareOscilloscopeVerifyCombined::memberSlice(
    const std::vector<bool>& flags, uint16_t first,
    const AbstractHardwareOscilloscopeVerify& member) {
  return sliceOf(flags, first, static_cast<uint16_t>(member.getCapabilities().channels.size()));
}

uint64_t AbstractHardwareOscilloscopeVerifyCombined::verifyRecordLength(
    uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
    const std::vector<bool>& enabledChannels) {
  uint64_t length = AbstractHardwareOscilloscopeVerify::verifyRecordLength(
      recordLength, measureMode, resolution, enabledChannels);
  uint16_t first = 0;
  for (const auto& member : verifies) {
    // Each member receives the length its predecessor returned, not the one asked for, so member
    // order can affect the result.
    length = member->verifyRecordLength(length, measureMode, resolution,
                                        memberSlice(enabledChannels, first, *member));
    // Running sum of channel counts: with members of 4 and 2 channels, first is 0, then 4. It
    // matches channelMap because both follow the order of verifies.
    first = static_cast<uint16_t>(first + member->getCapabilities().channels.size());
  }
  return length;
}

double AbstractHardwareOscilloscopeVerifyCombined::verifySampleRate(
    uint32_t measureMode, uint8_t resolution, const std::vector<bool>& enabledChannels,
    double sampleRate) {
  double rate = AbstractHardwareOscilloscopeVerify::verifySampleRate(measureMode, resolution,
                                                                     enabledChannels, sampleRate);
  uint16_t first = 0;
  for (const auto& member : verifies) {
    rate = member->verifySampleRate(measureMode, resolution,
                                    memberSlice(enabledChannels, first, *member), rate);
    first = static_cast<uint16_t>(first + member->getCapabilities().channels.size());
  }
  return rate;
}

double AbstractHardwareOscilloscopeVerifyCombined::verifyTriggerTimeout(uint32_t measureMode,
                                                                        double /*timeout*/,
                                                                        double /*sampleRate*/) {
  // The requested time-out plays no part: block mode gets the negative value for waiting without
  // limit, every other mode 0.
  return measureMode == MeasureMode::Block ? -1.0 : 0.0;
}

const AbstractHardwareOscilloscopeVerifyCombined::ChannelMapEntry*
AbstractHardwareOscilloscopeVerifyCombined::entryOf(uint16_t channel) const {
  return channel < channelMap.size() ? &channelMap[channel] : nullptr;
}

bool AbstractHardwareOscilloscopeVerifyCombined::isChannelAvailable(
    uint16_t channel, uint32_t measureMode, uint8_t resolution,
    const std::vector<bool>& enabledChannels, double sampleRate) {
  const ChannelMapEntry* entry = entryOf(channel);
  if (entry == nullptr)
    return false;
  // Stepping back by the index within the member gives its first combined channel: with members of
  // 4 and 2 channels, channel 5 has index 1, so first is 4 and the slice holds flags 4 and 5.
  const auto first = static_cast<uint16_t>(channel - entry->index);
  return entry->verify->isChannelAvailable(entry->index, measureMode, resolution,
                                           memberSlice(enabledChannels, first, *entry->verify),
                                           sampleRate);
}

bool AbstractHardwareOscilloscopeVerifyCombined::isChannelTriggerAvailable(
    uint16_t channel, uint32_t measureMode, uint8_t resolution,
    const std::vector<bool>& enabledChannels, const std::vector<bool>& triggerEnabledChannels,
    double sampleRate) {
  const ChannelMapEntry* entry = entryOf(channel);
  if (entry == nullptr)
    return false;
  const auto first = static_cast<uint16_t>(channel - entry->index);
  // Both flag lists are cut at the same first, so entry->index addresses the same channel in each.
  return entry->verify->isChannelTriggerAvailable(
      entry->index, measureMode, resolution, memberSlice(enabledChannels, first, *entry->verify),
      memberSlice(triggerEnabledChannels, first, *entry->verify), sampleRate);
}

double AbstractHardwareOscilloscopeVerifyCombined::verifyTriggerTime(
    uint16_t channel, uint32_t timeIndex, uint32_t measureMode, uint32_t triggerKind,
    uint32_t triggerCondition, double time, double sampleRate) {
  const ChannelMapEntry* entry = entryOf(channel);
  if (entry == nullptr)
    return 0;
  return entry->verify->verifyTriggerTime(entry->index, timeIndex, measureMode, triggerKind,
                                          triggerCondition, time, sampleRate);
}

}  // namespace Zorvan
