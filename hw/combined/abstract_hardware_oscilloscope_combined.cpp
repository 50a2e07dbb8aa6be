/*
 * Merges several opened oscilloscopes into one set of capabilities and passes questions about the
 * whole to the members that can answer them. The constructor checks and takes over the members;
 * afterConstruction then narrows their capabilities to what they share, joins their channels and
 * triggers, and connects their signals last. Channels are traced back to their owner through
 * channelMap, trigger inputs through a member number in the top byte of the id. Member signals
 * enter only through a gate, which must close before this object goes away.
 */
#include "combined/abstract_hardware_oscilloscope_combined.h"

#include "models/abstract_hardware_oscilloscope_verify_combined.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace Zorvan {

namespace {

// A combined trigger id keeps the member's own id in its low 24 bits and the member number,
// counted from 1, in the 8 bits above.
constexpr uint32_t kLocalIdMask = 0xFFFFFF;
constexpr uint32_t kMemberShift = 24;
constexpr uint32_t kExternalClock = 1;
constexpr uint32_t kInternalClock = 2;
constexpr uint32_t kClockOutputDisabled = 1;

// Later code dereferences members without a test, so an empty list or a null entry has to be
// refused here.
void checkMembers(const AbstractHardwareOscilloscopeCombined::Members& members) {
  if (members.empty())
    throw std::invalid_argument("No members");
  if (std::any_of(members.begin(), members.end(), [](const auto& member) { return !member; }))
    throw std::invalid_argument("Empty member");
}

// The result refers to an element of the given list, so it is valid only while that list is
// unchanged; the constructor copies it.
const std::shared_ptr<AbstractHardwareOscilloscope>& lowestSerialOf(
    const AbstractHardwareOscilloscopeCombined::Members& members) {
  // min_element keeps the first of equals.
  return *std::min_element(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return a->getInfo().serialNumber < b->getInfo().serialNumber;
  });
}

// A number past 32 bits would wrap onto the serial of a real instrument.
uint32_t combinedSerialNumber(uint32_t lowestMemberSerial) {
  // A lowest member serial of 12345 gives 10012345. The limit is tested by subtracting from
  // UINT32_MAX, because the sum itself could already have wrapped.
  constexpr uint32_t offset = AbstractHardwareOscilloscopeCombined::kSerialNumberOffset;
  if (lowestMemberSerial == 0 || lowestMemberSerial > UINT32_MAX - offset)
    throw std::runtime_error("Invalid serial number");
  return lowestMemberSerial + offset;
}

// "KXC(12345).EXT 1": the member's short name and suffix, its serial number
// and the member's own name for the input or output.
std::string memberTriggerName(const AbstractHardwareOscilloscope& member, const std::string& name) {
  const HardwareInfo& info = member.getInfo();
  return info.shortName + info.nameSuffix + "(" + std::to_string(info.serialNumber) + ")." + name;
}

// The second member (position 1) with its own id 5 gives 0x02000005. Counting from 1 leaves 0 in
// the top byte free to mean no member; isTriggerInputTriggered relies on this.
uint32_t memberTriggerId(uint32_t memberId, size_t position) {
  return (memberId & kLocalIdMask) | (static_cast<uint32_t>(position + 1) << kMemberShift);
}

template <typename T>
void intersectInPlace(std::vector<T>& kept, const std::vector<T>& other) {
  // Removes values in place, so those left keep their order.
  std::erase_if(kept, [&other](const T& value) {
    return std::find(other.begin(), other.end(), value) == other.end();
  });
}

}  // namespace

AbstractHardwareOscilloscopeCombined::AbstractHardwareOscilloscopeCombined(Members memberList)
    : AbstractHardwareOscilloscope(0) {
  // The check runs on the parameter before the move; from the move on, only the members field may
  // be used.
  checkMembers(memberList);
  members = std::move(memberList);
  lowestSerialMember = lowestSerialOf(members);
  info.serialNumber = combinedSerialNumber(lowestSerialMember->getInfo().serialNumber);
  info.name = "Combined Instrument";
  info.shortName = "CI";
  info.productId = static_cast<ProductID>(kProductId);
  info.evidValue = kProductId;
}

// Members go back to working alone. One that fails is left as it is: the
// others still have to be released.
AbstractHardwareOscilloscopeCombined::~AbstractHardwareOscilloscopeCombined() {
  // Members are reset below, and signals they raise meanwhile must no longer reach an object that
  // is being destroyed.
  closeMemberGate();
  capabilities.channels.clear();
  for (const auto& member : members) {
    try {
      member->setCombineMode(0);
      member->setCombineClockOutput(false);
      member->setCombineTriggerOutput(false);
    } catch (const std::exception&) {
    }
  }
}

void AbstractHardwareOscilloscopeCombined::closeMemberGate() noexcept {
  // The gate closes before the connections go: disconnecting alone does not wait for a slot that
  // is already running. The removal slots are not in memberConnections, so for them the gate is
  // what counts.
  m_memberGate->close();
  memberConnections.clear();
}

void AbstractHardwareOscilloscopeCombined::tearDownCombination() noexcept {
  // With the gate closed first, no member handler can post to the event loop while it is being
  // ended.
  closeMemberGate();
  tearDown();
}

void AbstractHardwareOscilloscopeCombined::connectMember(
    const std::shared_ptr<AbstractHardwareOscilloscope>& member) {
  // The members list keeps each member alive for as long as the gate is
  // open, so the slots hold plain pointers: a share held by a slot of the
  // member's own signal would keep the member alive for ever.
  AbstractHardwareOscilloscope* memberPointer = member.get();
  // Each slot holds its own share of the gate, so a late signal can still ask it after this object
  // has gone; this is touched only inside pass.
  const std::shared_ptr<SlotGate> gate = m_memberGate;
  connectTracked(member->removed, [this, gate] { gate->pass([this] { setRemoved(); }); });
  memberConnections.emplace_back(
      member->eventSignal.connect([this, gate, memberPointer](Event event, uint32_t value) {
        gate->pass([&] { eventHandlerHW(*memberPointer, event, value); });
      }));
}

// Must run once only, since it appends to lists. It calls virtual functions such as getMasterIndex
// and initResolutions, which reach a concrete class's override only outside this base's
// constructor.
void AbstractHardwareOscilloscopeCombined::afterConstruction() {
  AbstractHardwareOscilloscopeVerifyCombined::Verifies memberVerifies;
  const size_t masterIndex = getMasterIndex();
  for (size_t k = 0; k < members.size(); ++k) {
    const std::shared_ptr<AbstractHardwareOscilloscope>& member = members[k];
    auto memberVerify =
        std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerify>(member->getVerify());
    if (!memberVerify)
      throw std::runtime_error("Member without oscilloscope verification");
    memberVerifies.push_back(std::move(memberVerify));
    // An index from getMasterIndex that matches no member leaves master null, which is refused
    // after the loop.
    if (k == masterIndex)
      master = member;
    // The first member sets the starting values, and each later one can only narrow them or add
    // its channels and triggers.
    if (k == 0)
      initCapabilities(*member);
    else
      mergeCapabilities(*member);
    const size_t channelCount = member->getCapabilities().channels.size();
    // Entries follow the order in which addChannels appends. With members of 4 and 2 channels,
    // combined channel 4 is channel 0 of the second member.
    for (size_t j = 0; j < channelCount; ++j)
      channelMap.push_back({member.get(), static_cast<uint16_t>(j)});
    streamDataReady.try_emplace(member.get());
  }
  if (!master)
    throw std::runtime_error("Invalid master index");
  // Created after the loop, so that it is given the fully merged capabilities.
  auto combinedVerify = std::make_shared<AbstractHardwareOscilloscopeVerifyCombined>(capabilities);
  combinedVerify->setVerifies(memberVerifies);
  verify = std::move(combinedVerify);
  // Member signals arrive on the members' threads at once: they are
  // followed only once everything their handlers read is complete.
  for (const auto& member : members)
    connectMember(member);
}

void AbstractHardwareOscilloscopeCombined::initCapabilities(
    const AbstractHardwareOscilloscope& member) {
  const OscilloscopeCapabilities& own = member.getCapabilities();
  capabilities.measureModes = own.measureModes;
  initResolutions(member);
  // The internal clock is offered whatever the member reports; the external one only if the member
  // has it. Sources 1 become 3, sources 2 stay 2.
  capabilities.clockSources = (own.clockSources & kExternalClock) | kInternalClock;
  capabilities.clockSourceFrequencies = own.clockSourceFrequencies;
  capabilities.clockOutputs = kClockOutputDisabled;
  capabilities.clockOutputFrequencies.clear();
  capabilities.recordLengthMax = own.recordLengthMax;
  capabilities.sampleRateMax = own.sampleRateMax;
  capabilities.sampleRateMin = own.sampleRateMin;
  // Merging takes the minimum with this value, so a combination never offers more than one
  // segment.
  capabilities.segmentCountMax = 1;
  capabilities.hasPresamplesValid = own.hasPresamplesValid;
  addChannels(member);
  addTriggerInputs(member);
  addTriggerOutputs(member);
}

void AbstractHardwareOscilloscopeCombined::mergeCapabilities(
    const AbstractHardwareOscilloscope& member) {
  const OscilloscopeCapabilities& own = member.getCapabilities();
  capabilities.measureModes &= own.measureModes;

  std::vector<uint8_t> resolutions;
  std::vector<bool> enhanced;
  // Keeps the resolutions that both sides have, in the order of the combined list: 14, 12, 8
  // merged with a member's 16, 14, 12 leaves 14, 12.
  for (size_t i = 0; i < capabilities.resolutions.size(); ++i) {
    const auto found =
        std::find(own.resolutions.begin(), own.resolutions.end(), capabilities.resolutions[i]);
    if (found == own.resolutions.end())
      continue;
    const auto j = static_cast<size_t>(found - own.resolutions.begin());
    // The flag list may be shorter than the resolution list; a missing flag counts as false.
    const bool wasEnhanced =
        i < capabilities.resolutionEnhanced.size() && capabilities.resolutionEnhanced[i];
    const bool memberEnhanced = j < own.resolutionEnhanced.size() && own.resolutionEnhanced[j];
    resolutions.push_back(capabilities.resolutions[i]);
    // A resolution counts as enhanced as soon as one member has to enhance it.
    enhanced.push_back(wasEnhanced || memberEnhanced);
  }
  capabilities.resolutions = std::move(resolutions);
  capabilities.resolutionEnhanced = std::move(enhanced);

  // Worked out before the mask is changed below, as it needs the state left by the earlier
  // members.
  const bool bothExternal =
      (capabilities.clockSources & kExternalClock) != 0 && (own.clockSources & kExternalClock) != 0;
  capabilities.clockSources &= (own.clockSources & kExternalClock) | kInternalClock;
  if (bothExternal)
    intersectInPlace(capabilities.clockSourceFrequencies, own.clockSourceFrequencies);
  // An external clock is of use only at a frequency common to all. Lists of 10 and 16 MHz and of
  // 16 MHz alone keep 16 MHz; with nothing in common, both the source bit and the list go.
  if (!bothExternal || capabilities.clockSourceFrequencies.empty()) {
    capabilities.clockSources &= ~kExternalClock;
    capabilities.clockSourceFrequencies.clear();
  }

  for (size_t mode = 0; mode < capabilities.recordLengthMax.size(); ++mode) {
    // Every member has to hold the whole record, so the smallest maximum counts.
    capabilities.recordLengthMax[mode] =
        std::min(capabilities.recordLengthMax[mode], own.recordLengthMax[mode]);
    // Tables pair by position, for the resolutions left in the list.
    auto& rateMin = capabilities.sampleRateMin[mode];
    auto& rateMax = capabilities.sampleRateMax[mode];
    for (size_t i = 0; i < capabilities.resolutions.size(); ++i) {
      if (i < rateMin.size() && i < own.sampleRateMin[mode].size())
        rateMin[i] = std::max(rateMin[i], own.sampleRateMin[mode][i]);
      if (i < rateMax.size() && i < own.sampleRateMax[mode].size())
        rateMax[i] = std::min(rateMax[i], own.sampleRateMax[mode][i]);
    }
  }
  capabilities.segmentCountMax = std::min(capabilities.segmentCountMax, own.segmentCountMax);
  capabilities.hasPresamplesValid = capabilities.hasPresamplesValid && own.hasPresamplesValid;
  addChannels(member);
  addTriggerInputs(member);
  addTriggerOutputs(member);
}

void AbstractHardwareOscilloscopeCombined::addChannels(const AbstractHardwareOscilloscope& member) {
  const auto& channels = member.getCapabilities().channels;
  // Order matters: an index into this list is also an index into channelMap.
  capabilities.channels.insert(capabilities.channels.end(), channels.begin(), channels.end());
}

void AbstractHardwareOscilloscopeCombined::addTriggerInputs(
    const AbstractHardwareOscilloscope& member) {
  const size_t position = positionOf(member);
  uint16_t added = 0;
  const auto& inputs = member.getCapabilities().triggerInputs;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The test gets the input's index in the member's own list. Skipped inputs appear neither in
    // the combined list nor in the count.
    if (isTriggerInputInternal(member, static_cast<uint16_t>(i)))
      continue;
    TriggerInputDescriptor descriptor = inputs[i];
    descriptor.id = memberTriggerId(inputs[i].id, position);
    descriptor.name = memberTriggerName(member, inputs[i].name);
    capabilities.triggerInputs.push_back(std::move(descriptor));
    ++added;
  }
  // The count is stored even when it is 0. As members add their inputs in order, these counts tell
  // where each one's slice of the combined list begins and ends.
  triggerInputCounts.try_emplace(&member, added);
}

// Works as addTriggerInputs does, with a separate count, because a member may have different
// numbers of inputs and outputs.
void AbstractHardwareOscilloscopeCombined::addTriggerOutputs(
    const AbstractHardwareOscilloscope& member) {
  const size_t position = positionOf(member);
  uint16_t added = 0;
  const auto& outputs = member.getCapabilities().triggerOutputs;
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (isTriggerOutputInternal(member, static_cast<uint16_t>(i)))
      continue;
    TriggerOutputDescriptor descriptor = outputs[i];
    descriptor.id = memberTriggerId(outputs[i].id, position);
    descriptor.name = memberTriggerName(member, outputs[i].name);
    capabilities.triggerOutputs.push_back(std::move(descriptor));
    ++added;
  }
  triggerOutputCounts.try_emplace(&member, added);
}

size_t AbstractHardwareOscilloscopeCombined::positionOf(const AbstractHardware& member) const {
  for (size_t k = 0; k < members.size(); ++k) {
    // Members are matched by address. Both sides are compared as AbstractHardware pointers, since
    // event handlers know the sender only by that base type.
    if (static_cast<const AbstractHardware*>(members[k].get()) == &member)
      return k;
  }
  return members.size();
}

// Adds up the channels of the members before the position: with 4, 2 and 4 channels, position 2
// starts at channel 6. A position past the end gives the total.
uint16_t AbstractHardwareOscilloscopeCombined::firstChannelOf(size_t position) const {
  size_t first = 0;
  for (size_t k = 0; k < position && k < members.size(); ++k)
    first += members[k]->getCapabilities().channels.size();
  return static_cast<uint16_t>(first);
}

// Two or three members give index 1, four give 2, and a single member is its own master at index
// 0.
size_t AbstractHardwareOscilloscopeCombined::getMasterIndex() const { return members.size() / 2; }

void AbstractHardwareOscilloscopeCombined::initResolutions(
    const AbstractHardwareOscilloscope& member) {
  capabilities.resolutions = member.getCapabilities().resolutions;
  capabilities.resolutionEnhanced = member.getCapabilities().resolutionEnhanced;
}

// The settings stay as they are unless a concrete combination overrides this hook.
void AbstractHardwareOscilloscopeCombined::prepareMasterSettings(
    const OscilloscopeSettings& /*combined*/, const OscilloscopeCapabilities& /*masterCapabilities*/,
    OscilloscopeSettings& /*master*/) {}

void AbstractHardwareOscilloscopeCombined::prepareSlaveSettings(
    const OscilloscopeSettings& /*combined*/, const OscilloscopeCapabilities& /*slaveCapabilities*/,
    OscilloscopeSettings& /*slave*/) {}

bool AbstractHardwareOscilloscopeCombined::isTriggerInputInternal(
    const AbstractHardwareOscilloscope& /*member*/, uint16_t /*input*/) {
  // With this answer for every input, addTriggerInputs lists them all.
  return false;
}

TriggerInputState AbstractHardwareOscilloscopeCombined::getInternalTriggerInputSetting(
    const AbstractHardwareOscilloscope& /*member*/, const OscilloscopeSettings& /*memberSettings*/,
    uint16_t /*input*/) {
  return {};
}

bool AbstractHardwareOscilloscopeCombined::isTriggerOutputInternal(
    const AbstractHardwareOscilloscope& /*member*/, uint16_t /*output*/) {
  return false;
}

TriggerOutputState AbstractHardwareOscilloscopeCombined::getInternalTriggerOutputSetting(
    const AbstractHardwareOscilloscope& /*member*/, const OscilloscopeSettings& /*memberSettings*/,
    uint16_t /*output*/) {
  return {};
}

bool AbstractHardwareOscilloscopeCombined::isTimeoutTriggered() {
  // master is set by afterConstruction, so this must not be called earlier; the same holds for
  // isForceTriggered.
  return master->isTimeoutTriggered();
}

bool AbstractHardwareOscilloscopeCombined::isForceTriggered() { return master->isForceTriggered(); }

bool AbstractHardwareOscilloscopeCombined::isTriggerInputTriggered(uint32_t id) {
  // Undoes memberTriggerId: 0x02000005 asks members[1] about its own id 5. Number 0 is refused
  // first, because subtracting 1 from it would wrap to a huge index.
  const uint32_t memberNumber = id >> kMemberShift;
  if (memberNumber == 0 || memberNumber > members.size())
    return false;
  return members[memberNumber - 1]->isTriggerInputTriggered(id & kLocalIdMask);
}

uint64_t AbstractHardwareOscilloscopeCombined::getValidPreSampleCount() {
  // Only samples that every member holds count for the combination, hence the smallest. The
  // starting value does not survive, as the constructor refuses an empty list.
  uint64_t smallest = UINT64_MAX;
  for (const auto& member : members)
    smallest = std::min(smallest, member->getValidPreSampleCount());
  return smallest;
}

bool AbstractHardwareOscilloscopeCombined::isChannelTriggered(uint16_t channel) {
  // The lambda receives the owner and the channel number within it; a channel past the combined
  // count gives false without asking a member.
  return forwardToOwner(channel, false, [](AbstractHardwareOscilloscope& member, uint16_t local) {
    return member.isChannelTriggered(local);
  });
}

int64_t AbstractHardwareOscilloscopeCombined::getDataRawValueMin(uint16_t channel) {
  // The fallback's type sets the result type of forwardToOwner: a plain 0 would make it int and
  // cut 64-bit values short. The zero and maximum queries below need the same.
  return forwardToOwner(channel, int64_t{0}, [](AbstractHardwareOscilloscope& member,
                                                uint16_t local) {
    return member.getDataRawValueMin(local);
  });
}

int64_t AbstractHardwareOscilloscopeCombined::getDataRawValueZero(uint16_t channel) {
  return forwardToOwner(channel, int64_t{0}, [](AbstractHardwareOscilloscope& member,
                                                uint16_t local) {
    return member.getDataRawValueZero(local);
  });
}

int64_t AbstractHardwareOscilloscopeCombined::getDataRawValueMax(uint16_t channel) {
  return forwardToOwner(channel, int64_t{0}, [](AbstractHardwareOscilloscope& member,
                                                uint16_t local) {
    return member.getDataRawValueMax(local);
  });
}

bool AbstractHardwareOscilloscopeCombined::isRangeMaxReachable(uint16_t channel) {
  return forwardToOwner(channel, false, [](AbstractHardwareOscilloscope& member, uint16_t local) {
    return member.isRangeMaxReachable(local);
  });
}

DataRawType AbstractHardwareOscilloscopeCombined::getDataRawType(uint16_t channel) {
  // A channel past the combined count gets the value-initialised type, whose numeric value is 0.
  return forwardToOwner(channel, DataRawType{}, [](AbstractHardwareOscilloscope& member,
                                                   uint16_t local) {
    return member.getDataRawType(local);
  });
}

bool AbstractHardwareOscilloscopeCombined::setEarthLockEnabled(uint16_t channel, bool enabled) {
  // False can mean that the channel does not exist or that the member itself answered false.
  return forwardToOwner(channel, false, [enabled](AbstractHardwareOscilloscope& member,
                                                  uint16_t local) {
    return member.setEarthLockEnabled(local, enabled);
  });
}

bool AbstractHardwareOscilloscopeCombined::setEarthLockThreshold(uint16_t channel,
                                                                 double threshold) {
  // The threshold goes to the owning member unchanged; only the channel number is translated.
  return forwardToOwner(channel, false, [threshold](AbstractHardwareOscilloscope& member,
                                                    uint16_t local) {
    return member.setEarthLockThreshold(local, threshold);
  });
}

}  // namespace Zorvan
