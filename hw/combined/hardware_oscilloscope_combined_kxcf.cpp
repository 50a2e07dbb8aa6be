/*
 * Sets up a cabled chain and decides each member's part in it. The members' product ids are
 * reduced once to a mode, which is fixed for the object's life and steers the choice of master and
 * the resolutions on offer. create builds the object, lets afterConstruction give out the clock
 * and trigger roles, and only then starts the event loop. At each start the two prepare methods
 * turn the combined clock settings into matching settings for the master and the other members.
 */
#include "combined/hardware_oscilloscope_combined_kxcf.h"

#include "combined/invalid_kxcf_combined_device.h"
#include "devices/cabled_kxcf_member.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Zorvan {

namespace {

using KXCFRules::Family;

constexpr uint8_t kMixedResolutions[] = {14, 16};
constexpr uint32_t kCombinedClockSource = 1;
constexpr uint32_t kClockOutputCombined = 2;

Family familyOfMember(const AbstractHardwareOscilloscope& member) {
  return KXCFRules::familyOf(static_cast<uint32_t>(member.getInfo().productId));
}

// Null entries and models of neither family don't affect the result: KXC plus an unknown model
// still gives 1, while an empty list gives 3. Mode 0 therefore implies at least two non-null
// members.
uint32_t memberModeOf(const AbstractHardwareOscilloscopeCombined::Members& members) {
  bool anyKXC = false;
  bool anyKXF = false;
  for (const auto& member : members) {
    if (!member)
      continue;
    const Family family = familyOfMember(*member);
    anyKXC = anyKXC || family == Family::KXC;
    anyKXF = anyKXF || family == Family::KXF;
  }
  if (anyKXC && anyKXF)
    return 0;
  if (anyKXC)
    return 1;
  return anyKXF ? 2 : 3;
}

// The pointer form of dynamic_cast gives null for any other driver class, so callers must test the
// result. The const_cast lets const callers share this lookup; they should only read through the
// pointer.
CabledKXCFMember* cabledOf(const AbstractHardwareOscilloscope& member) {
  return dynamic_cast<CabledKXCFMember*>(const_cast<AbstractHardwareOscilloscope*>(&member));
}

bool isKXCObject(const std::shared_ptr<AbstractHardwareOscilloscope>& member) {
  const CabledKXCFMember* cabled = member ? cabledOf(*member) : nullptr;
  return cabled != nullptr && cabled->getCabledKind() == CabledKXCFMember::Kind::KXC;
}

}  // namespace

std::shared_ptr<AbstractHardwareOscilloscope> HardwareOscilloscopeCombinedKXCF::create(
    const Members& members) {
  const uint32_t mode = memberModeOf(members);
  // A mixed chain needs a KXF at one end at least, because getMasterIndex looks for its master
  // only there. KXC, KXF, KXC is refused; KXC, KXC, KXF passes. Testing the mode first also keeps
  // front and back away from an empty list.
  if (mode == 0 && isKXCObject(members.front()) && isKXCObject(members.back()))
    throw EInvalidKXCFCombinedDevice("Invalid KXCF combi device!");
  // The constructor is private, so make_shared can't be used. Ownership is taken before the setup
  // below: if that throws, the destructor still runs and switches the detectors off.
  std::shared_ptr<HardwareOscilloscopeCombinedKXCF> combined(
      new HardwareOscilloscopeCombinedKXCF(members, mode));
  combined->afterConstruction();
  // Started last, so that no handler runs before the members have their roles.
  combined->eventLoop.start();
  return combined;
}

std::shared_ptr<AbstractHardwareOscilloscope> HardwareOscilloscopeCombinedKXCF::createForCombiner(
    const Members& members) {
  return create(members);
}

HardwareOscilloscopeCombinedKXCF::HardwareOscilloscopeCombinedKXCF(Members memberList,
                                                                   uint32_t mode)
    : AbstractHardwareOscilloscopeCombined(std::move(memberList)), memberMode(mode) {}

// Members go back to working alone: the ends' enable lines are switched
// off again; the base returns every member to mode 0.
HardwareOscilloscopeCombinedKXCF::~HardwareOscilloscopeCombinedKXCF() {
  tearDownCombination();
  for (const auto& member : members) {
    if (const auto& detector = member->getCombiDetect())
      detector->setEnabled(false);
  }
}

uint32_t HardwareOscilloscopeCombinedKXCF::getSyncPosition(AbstractHardwareOscilloscope& member) {
  CabledKXCFMember* cabled = cabledOf(member);
  return cabled != nullptr ? cabled->getSyncPosition() : 0;
}

uint32_t HardwareOscilloscopeCombinedKXCF::getSamplesPerClock(
    AbstractHardwareOscilloscope& member) {
  CabledKXCFMember* cabled = cabledOf(member);
  return cabled != nullptr ? cabled->getSamplesPerClock() : 0;
}

bool HardwareOscilloscopeCombinedKXCF::isMemberModel(const AbstractHardwareOscilloscope& member,
                                                     uint32_t selector) {
  return selector == 0 && familyOfMember(member) != Family::None;
}

Family HardwareOscilloscopeCombinedKXCF::familyAt(size_t position) const {
  return familyOfMember(*members[position]);
}

// A chain of KXF only is led by its first member. A mixed chain is led by a KXF at an end, the
// front one if both ends qualify: KXC, KXC, KXF gives index 2. The remaining modes leave the
// choice to the base.
size_t HardwareOscilloscopeCombinedKXCF::getMasterIndex() const {
  switch (memberMode) {
  case 2:
    return 0;
  case 0:
    if (familyAt(0) == Family::KXF)
      return 0;
    if (familyAt(members.size() - 1) == Family::KXF)
      return members.size() - 1;
    throw std::runtime_error("Should not happen!");
  default:
    return AbstractHardwareOscilloscopeCombined::getMasterIndex();
  }
}

void HardwareOscilloscopeCombinedKXCF::initResolutions(const AbstractHardwareOscilloscope& member) {
  // Only a mixed chain narrows the list, to 14 and 16 bits; a member offering 8, 12, 14 and 16
  // leaves 14 and 16, in the member's own order.
  if (memberMode != 0) {
    AbstractHardwareOscilloscopeCombined::initResolutions(member);
    return;
  }
  const OscilloscopeCapabilities& own = member.getCapabilities();
  capabilities.resolutions.clear();
  capabilities.resolutionEnhanced.clear();
  for (size_t i = 0; i < own.resolutions.size(); ++i) {
    if (std::find(std::begin(kMixedResolutions), std::end(kMixedResolutions),
                  own.resolutions[i]) == std::end(kMixedResolutions))
      continue;
    capabilities.resolutions.push_back(own.resolutions[i]);
    // Pushed in step with resolutions, because both lists share one index. A missing flag counts
    // as not enhanced.
    capabilities.resolutionEnhanced.push_back(i < own.resolutionEnhanced.size() &&
                                              own.resolutionEnhanced[i]);
  }
}

void HardwareOscilloscopeCombinedKXCF::afterConstruction() {
  AbstractHardwareOscilloscopeCombined::afterConstruction();
  const size_t last = members.size() - 1;
  for (size_t k = 0; k < members.size(); ++k) {
    AbstractHardwareOscilloscope& member = *members[k];
    // Exactly the master drives clock and trigger. The trigger input is derived from the output
    // flag read back from the member, so a member listens whenever it doesn't report itself as the
    // trigger's source.
    const bool isMaster = members[k] == master;
    member.setCombineMode(1);
    member.setCombineClockOutput(isMaster);
    member.setCombineTriggerOutput(isMaster);
    member.setCombineTriggerInput(!member.getCombineTriggerOutput());
  }
  for (size_t k = 0; k < members.size(); ++k) {
    // Only an end that isn't the master gets its detector enabled. With three members and the
    // master at 0, that is member 2 alone; the other detectors are explicitly disabled.
    const bool isEnd = k == 0 || k == last;
    if (const auto& detector = members[k]->getCombiDetect())
      detector->setEnabled(members[k] != master && isEnd);
  }
}

double HardwareOscilloscopeCombinedKXCF::combinedClockSourceFrequency(
    const OscilloscopeSettings& combined) const {
  const auto& frequencies = capabilities.clockSourceFrequencies;
  // An index outside the list yields 0, which then becomes the target of the nearest-entry search.
  if (combined.clockSourceFrequencyIndex >= frequencies.size())
    return 0;
  return frequencies[combined.clockSourceFrequencyIndex];
}

void HardwareOscilloscopeCombinedKXCF::prepareMasterSettings(
    const OscilloscopeSettings& combined, const OscilloscopeCapabilities& masterCapabilities,
    OscilloscopeSettings& masterSettings) {
  // With a combined clock source other than 0, the master puts out the frequency nearest to
  // kCombinedClockFrequency. With source 0 it puts out none and takes the source frequency nearest
  // to the one chosen for the combination.
  if (combined.clockSource != 0) {
    masterSettings.clockSource = 1;
    masterSettings.clockOutput = kClockOutputCombined;
    masterSettings.clockOutputFrequencyIndex = KXCFRules::nearestEntry(
        masterCapabilities.clockOutputFrequencies, kCombinedClockFrequency);
    return;
  }
  masterSettings.clockSource = 0;
  masterSettings.clockSourceFrequencyIndex = KXCFRules::nearestEntry(
      masterCapabilities.clockSourceFrequencies, combinedClockSourceFrequency(combined));
  masterSettings.clockOutput = 0;
}

void HardwareOscilloscopeCombinedKXCF::prepareSlaveSettings(
    const OscilloscopeSettings& combined, const OscilloscopeCapabilities& slaveCapabilities,
    OscilloscopeSettings& slaveSettings) {
  // For source 1 the target is the same constant the master uses for its output, so the two must
  // change together. Otherwise master and slave both aim at the chosen source frequency.
  const double target = combined.clockSource == kCombinedClockSource
                            ? kCombinedClockFrequency
                            : combinedClockSourceFrequency(combined);
  slaveSettings.clockSource = 0;
  slaveSettings.clockSourceFrequencyIndex =
      KXCFRules::nearestEntry(slaveCapabilities.clockSourceFrequencies, target);
  slaveSettings.clockOutput = 0;
}

}  // namespace Zorvan
