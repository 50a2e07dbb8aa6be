#pragma once

#include "devices/oscilloscope_settings.h"
#include "usb/kxc/trigger_record_kxc.h"

#include <array>
#include <cstdint>

namespace Zorvan {

// The converter's mode for a start, with the rate and record lengths a
// LinkTest run measures at (0 outside LinkTest runs).
struct KxcAdcChoice {
  uint32_t adcMode = 3;
  double linkTestRate = 0;
  uint64_t linkTestRecordLength = 0;
};
// channelMask: bit i for each enabled channel.
KxcAdcChoice adcModeChoiceKXC(const OscilloscopeSettings& settings, uint8_t channelMask,
                              uint32_t currentAdcMode, uint16_t resistanceKind);

// Samples per converter clock in an ADC mode (0, 1 or 3) and the clock the
// sample-rate divider divides.
uint32_t samplesPerClockKXC(uint32_t adcMode);
double dividerClockKXC(uint32_t adcMode);
uint32_t sampleRateDividerKXC(uint32_t adcMode, double sampleRate);

// Which converter lanes feed which channel.
struct KxcLaneSetting {
  uint8_t enable0 = 0x0F;  // register 0x84
  uint8_t enable1 = 0x0F;  // register 0x85
  std::array<uint8_t, 4> order{0x10, 0x32, 0x54, 0x76};  // register 0x86
  uint8_t mask = 0;                                        // register 0x8A
  uint64_t select = 0xFF;                                  // register 0x8B
  uint64_t lanes = 0xFF;                                   // L: block 54-57, register 0x69
  uint8_t phase = 0;                                       // register 0x6D
  uint8_t blockPhase = 0;                                  // block byte 53
  bool dividerBypassed = false;                            // block bytes 2-5 are 0
};
// twoChannels: exactly two channels are enabled. Throws std::runtime_error
// "Should not happen!" for ADC mode 2 or beyond.
KxcLaneSetting laneSettingKXC(uint32_t adcMode, bool twoChannels, bool channel0Enabled,
                              uint32_t divider);

// The trigger time-out register: 2 for no waiting, 0x80000000 for waiting
// for ever, else converter clocks.
uint32_t triggerTimeoutRegisterKXC(bool armed, double timeout, double sampleRate,
                                   uint32_t samplesPerClock);

// The start command's 63 bytes.
struct KxcAcquisitionBlock {
  static constexpr size_t size = 63;
  uint8_t flags = 0;
  uint32_t dividerField = 0;
  uint32_t preTriggerClocks = 0;
  uint32_t postTriggerClocks = 0;
  uint16_t packetSize = 0;
  uint8_t triggerInputFlags = 0;
  KxcTriggerRecord records[2];
  uint8_t phase = 0;
  uint32_t lanes = 0;
  uint8_t modeByte = 0;

  std::array<uint8_t, size> bytes() const;
};

}  // namespace Zorvan
