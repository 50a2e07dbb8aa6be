#pragma once

#include "devices/oscilloscope_settings.h"

#include <array>
#include <cstdint>

namespace Zorvan {

// One channel's trigger logic in the acquisition block: mode bytes A, B, C,
// four level words, D, E and a time in samples; the qualifier byte goes to
// the channel's FPGA register.
struct KxcTriggerRecord {
  static constexpr size_t size = 17;
  uint8_t a = 0, b = 0, c = 0;
  std::array<uint16_t, 4> words{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  uint8_t d = 0, e = 0;
  uint32_t time = 0;
  uint8_t qualifier = 0;

  // The 17 block bytes, little-endian.
  std::array<uint8_t, size> bytes() const;
};

// The record of an active trigger. Throws std::runtime_error "Trigger kind
// not supported!" for a kind above 8 and "Should not happen!" for a
// condition the kind does not take.
KxcTriggerRecord triggerRecordKXC(const ChannelSettings& channel, uint32_t adcMode,
                                  double sampleRate);

// What turns a resistance level into the voltage the front end sees: the
// source voltage Vs through the series resistor Rs, the measured
// resistance in parallel with Rp, on a voltage range.
struct KxcResistanceDivider {
  double sourceVoltage = 0;
  double seriesResistance = 0;
  double parallelResistance = 0;
  double resistanceRange = 0;
  double voltageRange = 0;
};
// Replaces each level word (a part of the resistance range) by the word of
// the voltage it gives; values that are not finite, as zero resistances in
// damaged data give, end at a limit of the word (NaN at 0).
void applyResistanceDividerKXC(KxcTriggerRecord& record, const KxcResistanceDivider& divider);

}  // namespace Zorvan
