#pragma once

#include "usb/abstract_fx.h"
#include "usb/kxc/clock_register_lists_kxc.h"

#include <cstdint>
#include <span>

namespace Zorvan {

// What the KXC clock chip is programmed for; a start reprograms it only
// when this or the ADC mode changed.
struct KxcClockConfig {
  // 0: the external reference; other values: the internal crystal.
  uint32_t source = 1;
  // 1: a 16.369 MHz external reference; other values 10 MHz.
  uint64_t sourceFrequencyIndex = 0;
  // 1: a 16.369 MHz clock output; other values 10 MHz.
  uint64_t outputFrequencyIndex = 0;
  // A member of a cabled combination.
  bool combined = false;
  // The crystal's measured offset, parts per million.
  double oscillatorOffset = 0;
  bool oscillatorOffsetValid = false;
  // The converter clock's fine adjustment; 0 for none.
  double fineAdjust = 0;

  bool operator==(const KxcClockConfig&) const = default;
};

// The clock chip of the KXC family, at I2C address 0x70 behind the
// controller.
constexpr uint8_t kClockChipAddressKXC = 0x70;

// Writes a register list from page 0 on; false when an I2C transfer failed
// (the list is then only partly written).
bool writeClockRegisterList(AbstractFX& controller, std::span<const ClockRegisterWrite> list);
// One entry without page handling; I2C failures propagate.
void writeClockRegister(AbstractFX& controller, uint16_t address, uint8_t value, uint8_t mask);
// Drives the clock line (register 34, bits 0-1) on or off.
void setClockLineRegister(AbstractFX& controller, bool on);

// Programs every divider for the ADC mode (0, 1 or 3) and the
// configuration; crystalFrequency is the internal crystal's nominal
// frequency. Throws std::out_of_range for another mode, std::runtime_error
// when the reference is missing ("Loss of signal!"), the loop does not lock
// ("PLL loss of lock") or a register list could not be written whole; the
// outputs then stay off.
void programClockGenerator(AbstractFX& controller, uint32_t adcMode, const KxcClockConfig& config,
                           double crystalFrequency);

}  // namespace Zorvan
