// The KXC as a member of cabled measurements: triggered with the others
// over the trigger link, each record's samples numbered by the instant
// they were taken, so that misaligned records show different numbers at
// one index.
#include "instruments/kxc/kxc_measurement_model.h"
#include "usbsim/time_numbered_samples.h"

namespace Zorvan::Test::Instruments {
namespace {

constexpr uint8_t kKxcLinkedChannel0 = 0x01;
constexpr uint8_t kKxcLinkedThroughBus = 0x04;
constexpr uint8_t kKxcLinkedTriggeredEvent = 6;
constexpr uint8_t kKxcLinkedDataReadyEvent = 4;

}  // namespace

UsbSim::TriggerLink::Arm KxcMeasurementModel::linkArm(uint32_t samplesPerClock) {
  Fx2FirmwareModel::MeasurementScript quiet;
  quiet.triggerEventAfter = std::nullopt;
  quiet.dataReadyEventAfter = std::nullopt;
  m_model.firmware()->setMeasurementScript(quiet);
  return [this, samplesPerClock](const UsbSim::TriggerLink::Trigger& trigger) {
    {
      std::lock_guard lock(m_mutex);
      Segment segment;
      segment.syncWord = trigger.syncPosition;
      segment.channelBits = trigger.throughLink ? 0 : kKxcLinkedChannel0;
      segment.status = trigger.throughLink ? kKxcLinkedThroughBus : 0;
      // Address word 0: the trigger sample lies X - 7 clock steps into the
      // memory of X samples, which a record of X / 2 samples per channel
      // (two channels) holds modulo its length.
      const uint32_t memory = m_period;
      const uint32_t triggerAt = memory + samplesPerClock - 8 * samplesPerClock;
      const int32_t lateBy = trigger.lateBy;
      m_current = {{segment}, 0, [memory, triggerAt, lateBy](uint8_t selector, uint32_t, uint32_t index) {
                     const int64_t record = selector == 0 ? memory : memory / 2;
                     if (record == 0)
                       return uint16_t{0};
                     int64_t instant = (int64_t{index} - triggerAt % record + lateBy) % record;
                     if (instant < 0)
                       instant += record;
                     return UsbSim::timeNumberedWord(instant);
                   }};
      m_fifo.assign(m_current.segments.begin(), m_current.segments.end());
    }
    m_model.firmware()->sendEvent(kKxcLinkedTriggeredEvent);
    m_model.firmware()->sendEvent(kKxcLinkedDataReadyEvent);
  };
}

}  // namespace Zorvan::Test::Instruments
