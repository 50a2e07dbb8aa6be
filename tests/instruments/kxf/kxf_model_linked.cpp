// The KXF as a member of cabled measurements: triggered with the others
// over the trigger link, its samples numbered by the instant they were
// taken, so that misaligned records show different numbers at one index.
#include "instruments/kxf/kxf_model.h"
#include "usbsim/time_numbered_samples.h"

namespace Zorvan::Test::Instruments {
namespace {

// Image positions (registers 20 to 131) the driver writes.
constexpr size_t kKxfLinkedSamplesPerClock = 34 - 20;
constexpr size_t kKxfLinkedSyncOutput = 131 - 20;
// The trigger register counts clock steps from this one on.
constexpr uint32_t kKxfLinkedTriggerSteps = 14;
constexpr uint8_t kKxfLinkedChannel0 = 0x01;
constexpr uint8_t kKxfLinkedThroughBus = 0x04;

}  // namespace

void KxfModel::setTimedSamples(uint32_t reportedTrigger, int32_t lateBy) {
  std::lock_guard lock(m_mutex);
  m_timed = TimedSamples{reportedTrigger, lateBy};
}

uint16_t KxfModel::timedSample(unsigned channel, uint32_t address, uint32_t period,
                               bool wide) const {
  const int64_t instant =
    UsbSim::sampleInstant(address, m_timed->reportedTrigger, m_timed->lateBy, period);
  const bool syncOutput = m_image.size() > kKxfLinkedSyncOutput && m_image[kKxfLinkedSyncOutput] != 0;
  const int64_t syncInstant = m_syncLineHeld ? UsbSim::kSyncEdgeInstant - 1 : instant;
  const uint16_t word = syncOutput
                          ? UsbSim::syncEdgeWord(static_cast<uint8_t>(channel), syncInstant)
                          : UsbSim::timeNumberedWord(instant);
  return wide ? word : static_cast<uint16_t>(word >> 8);
}

void KxfModel::holdSyncLine(bool held) {
  std::lock_guard lock(m_mutex);
  m_syncLineHeld = held;
}

UsbSim::TriggerLink::Arm KxfModel::linkArm(uint32_t triggerRegister) {
  return [this, triggerRegister](const UsbSim::TriggerLink::Trigger& trigger) {
    std::lock_guard lock(m_mutex);
    const uint32_t spc =
      m_image.size() > kKxfLinkedSamplesPerClock ? m_image[kKxfLinkedSamplesPerClock] : 1;
    TriggerScript script;
    script.position = triggerRegister;
    // Channel 0's comparator at the first sample of its clock step adds
    // nothing to the position; neither does the bus.
    script.channelBits = trigger.throughLink ? 0 : kKxfLinkedChannel0;
    script.causes = trigger.throughLink ? kKxfLinkedThroughBus : 0;
    script.syncCounter =
      static_cast<uint16_t>(trigger.syncPosition + kKxfLinkedTriggerSteps * spc);
    m_script = script;
    m_timed = TimedSamples{(triggerRegister - kKxfLinkedTriggerSteps) * spc, trigger.lateBy};
  };
}

}  // namespace Zorvan::Test::Instruments
