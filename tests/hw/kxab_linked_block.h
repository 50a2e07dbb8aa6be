#pragma once

// A KXA and a KXB cabled through EXT 1, armed for one linked block: the
// KXB triggers by itself, the KXA hears the trigger over the cable and
// reports its trigger address lateBy samples after the shared instant.
// Both memories hold samples numbered by simulated time.

#include "instruments/kxa/kxa_model.h"
#include "instruments/kxb/kxb_model.h"
#include "usbsim/time_numbered_samples.h"

#include <cstdint>
#include <vector>

namespace Zorvan::Test {

// Where each instrument's memory holds its reported trigger sample.
inline constexpr uint32_t kLinkedKxaTrigger = 5000;
inline constexpr uint32_t kLinkedKxbTrigger = 70000;

inline void armKxabLinkedBlock(Instruments::KxaModel& kxa, Instruments::KxbModel& kxb,
                               int32_t kxaLateBy, uint64_t postSamples) {
  constexpr uint8_t kKxaThroughBus = 0x40;
  constexpr uint8_t kKxbSelfTriggered = 0x01;
  constexpr uint16_t kKxbTriggerStatusRegister = 2;
  constexpr uint16_t kKxbTriggerAddressRegister = 3;
  Instruments::Fx2FirmwareModel::MeasurementScript script;
  script.triggerAddressRegister = 3;
  script.triggerAddress = Instruments::KxaModel::stopAddressFor(kLinkedKxaTrigger, postSamples, 12);
  kxa.setMeasurementScript(script);
  kxa.setTriggerStatus(kKxaThroughBus);
  kxa.setSampleSource(UsbSim::timeNumberedSamples(kLinkedKxaTrigger, kxaLateBy));
  kxb.setRegister(kKxbTriggerStatusRegister, {kKxbSelfTriggered});
  kxb.setRegister(kKxbTriggerAddressRegister,
                  {static_cast<uint8_t>(kLinkedKxbTrigger), static_cast<uint8_t>(kLinkedKxbTrigger >> 8),
                   static_cast<uint8_t>(kLinkedKxbTrigger >> 16),
                   static_cast<uint8_t>(kLinkedKxbTrigger >> 24)});
  kxb.setSampleSource(UsbSim::timeNumberedSamples(kLinkedKxbTrigger, 0));
}

}  // namespace Zorvan::Test
