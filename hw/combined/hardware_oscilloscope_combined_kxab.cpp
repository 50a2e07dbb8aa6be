/*
 * Sets up scopes cabled for a shared trigger and lines up their records after a block measurement.
 * Creation makes the master drive the clock and trigger outputs and the others listen. At data
 * ready, the first member not triggered through the bus becomes the reference, and its model and
 * the sample rate select how far each bus-triggered member's trigger address moves before the base
 * class handles the event.
 */
#include "combined/hardware_oscilloscope_combined_kxab.h"

#include "devices/cabled_kxab_member.h"

#include <cmath>
#include <utility>

namespace Zorvan {

namespace {

using Kind = CabledKXABMember::Kind;

struct Shifts {
  int32_t kxa = 0;
  int32_t kxb = 0;
};

bool isNear(double rate, double target) { return std::fabs(rate - target) < 1.0; }

// Samples each follower model lags a reference of the given model by.
Shifts shiftsFor(Kind reference, double rate) {
  // The fields hold the shift by the follower's model, in samples. With a KXA reference at 50 MHz,
  // a KXA follower gets -1 and a KXB follower -2; with a KXB reference at 25 MHz they get -7 and
  // -9.
  const bool at50MHz = isNear(rate, 50'000'000);
  const bool at25MHz = isNear(rate, 25'000'000);
  if (reference == Kind::KXA)
    return {-1, at50MHz ? -2 : at25MHz ? -3 : -4};
  return {at50MHz ? -8 : at25MHz ? -7 : -6, -9};
}

CabledKXABMember* kxabMemberOf(AbstractHardwareOscilloscope& member) {
  return dynamic_cast<CabledKXABMember*>(&member);
}

}  // namespace

bool HardwareOscilloscopeCombinedKXAB::isSupported(
    const std::shared_ptr<AbstractHardwareOscilloscope>& scope) {
  return scope && kxabMemberOf(*scope) != nullptr;
}

std::shared_ptr<AbstractHardwareOscilloscope> HardwareOscilloscopeCombinedKXAB::create(
    const Members& members) {
  std::shared_ptr<HardwareOscilloscopeCombinedKXAB> combined(
      new HardwareOscilloscopeCombinedKXAB(members));
  // Called after the constructor because it is virtual, and before the loop starts so that the
  // members have their roles before events are delivered.
  combined->afterConstruction();
  combined->eventLoop.start();
  return combined;
}

HardwareOscilloscopeCombinedKXAB::HardwareOscilloscopeCombinedKXAB(Members memberList)
    : AbstractHardwareOscilloscopeCombined(std::move(memberList)) {}

// Torn down here, while virtual calls still reach this class's overrides; in the base destructor
// they no longer would.
HardwareOscilloscopeCombinedKXAB::~HardwareOscilloscopeCombinedKXAB() { tearDownCombination(); }

void HardwareOscilloscopeCombinedKXAB::afterConstruction() {
  AbstractHardwareOscilloscopeCombined::afterConstruction();
  for (const auto& member : members) {
    const bool isMaster = member == master;
    member->setCombineMode(1);
    member->setCombineClockOutput(isMaster);
    member->setCombineTriggerOutput(isMaster);
    member->setCombineTriggerInput(!member->getCombineTriggerOutput());
  }
}

bool HardwareOscilloscopeCombinedKXAB::isTriggerInputInternal(
    const AbstractHardwareOscilloscope& member, uint16_t input) {
  const auto& inputs = member.getCapabilities().triggerInputs;
  return input < inputs.size() && inputs[input].id == kCableInputId;
}

TriggerInputState HardwareOscilloscopeCombinedKXAB::getInternalTriggerInputSetting(
    const AbstractHardwareOscilloscope& /*member*/, const OscilloscopeSettings& /*memberSettings*/,
    uint16_t /*input*/) {
  return internalInputSetting;
}

void HardwareOscilloscopeCombinedKXAB::eventDataReady() {
  // Streaming data is passed on unshifted. In block mode the addresses move before the base
  // handler runs, so what it sets off finds them already in place.
  if (runMeasureMode.load() == MeasureMode::Block)
    shiftFollowers();
  AbstractHardwareOscilloscope::eventDataReady();
}

void HardwareOscilloscopeCombinedKXAB::shiftFollowers() {
  const CabledKXABMember* reference = nullptr;
  for (const auto& member : members) {
    const CabledKXABMember* cabled = kxabMemberOf(*member);
    if (cabled != nullptr && !member->isTriggeredThroughBus()) {
      reference = cabled;
      break;
    }
  }
  // Without a member that triggered by itself there is nothing to align to, and the addresses stay
  // as they are.
  if (reference == nullptr)
    return;
  const Shifts shifts = shiftsFor(reference->getCabledKind(), runSampleRate.load());
  for (const auto& member : members) {
    CabledKXABMember* cabled = kxabMemberOf(*member);
    if (cabled == nullptr || !member->isTriggeredThroughBus())
      continue;
    const int32_t shift = cabled->getCabledKind() == Kind::KXA ? shifts.kxa : shifts.kxb;
    // Addresses wrap in 32 bits, as the instrument's do.
    const uint32_t address = cabled->getBlockReadStart() - cabled->getFixedReadOffset();
    // A negative shift becomes a large unsigned value and the wrapping sum still subtracts: read
    // start 1000, offset 200 and shift -2 give 800 - 2 = 798.
    cabled->setTriggerAddress(address + static_cast<uint32_t>(shift));
  }
}

}  // namespace Zorvan
