#pragma once

#include "usb/fx2.h"
#include "usb/kxb/calibration_kxb.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Zorvan {

// The relay byte of a voltage range, and the voltage range that serves a
// resistance range.
uint8_t relayOfRangeKXB(uint64_t range);
uint64_t rangeOfResistanceRangeKXB(uint64_t resistanceRange);

// The bytes that carry one SPI word: the word bit-reversed, high byte first.
void appendSpiWordKXB(std::vector<uint8_t>& command, uint16_t word);

// Each channel's relay byte and offset DAC, written over the controller's
// SPI command. A value equal to the last one written goes out no more; the
// cache follows only a transaction that succeeded, so a failed one is sent
// again next time. Not locked: the driver serialises its callers.
class FrontEndKXB {
public:
  explicit FrontEndKXB(FX2& controller) : m_controller(controller) {}

  // 1: one 8-bit DAC for the four channels; otherwise two DACs of three
  // 16-bit outputs, each serving two channels.
  void setOffsetDacKind(uint16_t kind) { m_offsetDacKind = kind; }

  // True when the value differs from the last one written, whether or not
  // it could be written now.
  bool writeRelay(int channel, uint8_t relay);
  bool writeOffsetDac(int channel, uint16_t value);

  // Keeps the channel's values aside and brings them back (a LinkTest step
  // borrows the channel's front end).
  void save(int channel);
  bool restore(int channel);

private:
  struct ChannelCache {
    uint8_t relay = 0;
    uint16_t offset = 0;  // the low byte only with the 8-bit DAC
  };

  FX2& m_controller;
  uint16_t m_offsetDacKind = 0;
  std::array<ChannelCache, kChannelCountKXB> m_written{};
  std::array<ChannelCache, kChannelCountKXB> m_saved{};
};

}  // namespace Zorvan
