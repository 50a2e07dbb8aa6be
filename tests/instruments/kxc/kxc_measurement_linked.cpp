// The KXC as a member of measurements triggered elsewhere, over the cable
// of a trigger link or over the radio: each record's samples numbered by
// the instant they were taken, so that misaligned records show different
// numbers at one index.
#include "instruments/kxc/kxc_measurement_model.h"
#include "usbsim/time_numbered_samples.h"

namespace Zorvan::Test::Instruments {
namespace {

constexpr uint8_t kKxcLinkedChannel0 = 0x01;
constexpr uint8_t kKxcLinkedThroughBus = 0x04;
constexpr uint8_t kKxcLinkedTriggeredEvent = 6;
constexpr uint8_t kKxcLinkedDataReadyEvent = 4;

}  // namespace

void KxcMeasurementModel::awaitTriggers() {
  m_model.firmware()->setMeasurementScript(Fx2FirmwareModel::MeasurementScript::silent());
}

UsbSim::TriggerLink::Arm KxcMeasurementModel::linkArm(uint32_t samplesPerClock) {
  awaitTriggers();
  return [this, samplesPerClock](const UsbSim::TriggerLink::Trigger& trigger) {
    triggerNumbered(samplesPerClock, trigger.throughLink, trigger.syncPosition, std::nullopt,
                    [lateBy = trigger.lateBy] { return lateBy; });
  };
}

void KxcMeasurementModel::triggerHeard(uint32_t samplesPerClock, uint32_t triggerIndex,
                                       std::function<int32_t()> lateBy) {
  triggerNumbered(samplesPerClock, true, 0, triggerIndex, std::move(lateBy));
}

void KxcMeasurementModel::triggerNumbered(uint32_t samplesPerClock, bool heard,
                                          uint16_t syncPosition,
                                          std::optional<uint32_t> triggerIndex,
                                          std::function<int32_t()> lateBy) {
  {
    std::lock_guard lock(m_mutex);
    Segment segment;
    segment.syncWord = syncPosition;
    segment.channelBits = heard ? 0 : kKxcLinkedChannel0;
    segment.status = heard ? kKxcLinkedThroughBus : 0;
    // The trigger sample lies X - 7 clock steps into the memory of X
    // samples, less the clock steps of address word 2 (0 unless asked),
    // which a record of X / 2 samples per channel (two channels) holds
    // modulo its length.
    const int64_t memory = m_period;
    const int64_t spc = samplesPerClock;
    const int64_t last = memory + spc - 8 * spc;
    if (triggerIndex && memory != 0 && spc != 0)
      segment.address =
        static_cast<uint32_t>(((last - int64_t{*triggerIndex}) % memory + memory) % memory / spc);
    const int64_t triggerAt = last - int64_t{segment.address} * spc;
    m_current = {{segment}, 0,
                 [memory, triggerAt, lateBy = std::move(lateBy)](uint8_t selector, uint32_t,
                                                                 uint32_t index) {
                   const int64_t record = selector == 0 ? memory : memory / 2;
                   if (record == 0)
                     return uint16_t{0};
                   int64_t instant = (int64_t{index} - triggerAt % record + lateBy()) % record;
                   if (instant < 0)
                     instant += record;
                   return UsbSim::timeNumberedWord(instant);
                 }};
    m_fifo.assign(m_current.segments.begin(), m_current.segments.end());
  }
  m_model.firmware()->sendEvent(kKxcLinkedTriggeredEvent);
  m_model.firmware()->sendEvent(kKxcLinkedDataReadyEvent);
}

}  // namespace Zorvan::Test::Instruments
