#pragma once

// A KXA and a KXB cabled through EXT 1 on a trigger link: each model is
// armed for one block with the cause of its trigger (by itself, or over the
// cable) and with samples numbered by simulated time, its reported trigger
// address as late as the link makes it.

#include "instruments/kxa/kxa_model.h"
#include "instruments/kxb/kxb_model.h"
#include "usbsim/time_numbered_samples.h"
#include "usbsim/trigger_link.h"

#include <cstdint>

namespace Zorvan::Test {

// Where each instrument's memory holds its reported trigger sample.
inline constexpr uint32_t kLinkedKxaTrigger = 5000;
inline constexpr uint32_t kLinkedKxbTrigger = 70000;

inline UsbSim::TriggerLink::Arm armingOf(Instruments::KxaModel& kxa, uint64_t postSamples) {
  return [&kxa, postSamples](const UsbSim::TriggerLink::Trigger& trigger) {
    constexpr uint8_t kKxaChannel1 = 0x01;
    constexpr uint8_t kKxaThroughBus = 0x40;
    Instruments::Fx2FirmwareModel::MeasurementScript script;
    script.triggerAddressRegister = 3;
    script.triggerAddress =
      Instruments::KxaModel::stopAddressFor(kLinkedKxaTrigger, postSamples, 12);
    kxa.setMeasurementScript(script);
    kxa.setTriggerStatus(trigger.throughLink ? kKxaThroughBus : kKxaChannel1);
    kxa.setSampleSource(UsbSim::timeNumberedSamples(kLinkedKxaTrigger, trigger.lateBy));
  };
}

inline UsbSim::TriggerLink::Arm armingOf(Instruments::KxbModel& kxb) {
  return [&kxb](const UsbSim::TriggerLink::Trigger& trigger) {
    constexpr uint8_t kKxbChannel1 = 0x01;
    constexpr uint8_t kKxbExternal = 0x10;
    constexpr uint16_t kKxbTriggerStatusRegister = 2;
    constexpr uint16_t kKxbTriggerAddressRegister = 3;
    kxb.setRegister(kKxbTriggerStatusRegister,
                    {trigger.throughLink ? kKxbExternal : kKxbChannel1});
    kxb.setRegister(kKxbTriggerAddressRegister,
                    {static_cast<uint8_t>(kLinkedKxbTrigger),
                     static_cast<uint8_t>(kLinkedKxbTrigger >> 8),
                     static_cast<uint8_t>(kLinkedKxbTrigger >> 16),
                     static_cast<uint8_t>(kLinkedKxbTrigger >> 24)});
    kxb.setSampleSource(UsbSim::timeNumberedSamples(kLinkedKxbTrigger, trigger.lateBy));
  };
}

// The one triggers by itself, the other hears it followerLateBy samples
// late over the cable.
inline void armKxabLinkedBlock(Instruments::KxaModel& kxa, Instruments::KxbModel& kxb,
                               bool kxaTriggers, int32_t followerLateBy, uint64_t postSamples) {
  UsbSim::TriggerLink link;
  const size_t kxaMember = link.join(armingOf(kxa, postSamples), followerLateBy);
  const size_t kxbMember = link.join(armingOf(kxb), followerLateBy);
  link.trigger(kxaTriggers ? kxaMember : kxbMember);
}

}  // namespace Zorvan::Test
