#pragma once

#include <cstdint>
#include <span>

namespace Zorvan {

// One write to the KXC clock chip: bits 0-7 of the address are the
// register, bit 8 the page. Mask 0 skips the entry; other masks keep the
// register's bits outside the mask.
struct ClockRegisterWrite {
  uint16_t address;
  uint8_t value;
  uint8_t mask;
};

// The reference and loop lists.
std::span<const ClockRegisterWrite> clockListInternalCrystalKXC();
std::span<const ClockRegisterWrite> clockListExternal10MHzKXC();
std::span<const ClockRegisterWrite> clockListExternal16MHzKXC();
// The internal crystal list without its loop divider (registers 97..106),
// for a divider computed from the crystal's measured offset.
std::span<const ClockRegisterWrite> clockListInternalCrystalReferenceKXC();
// The converter clock divider of ADC mode 0, 1 or 3; another mode throws
// std::out_of_range "map::at".
std::span<const ClockRegisterWrite> clockListAdcDividerKXC(uint32_t adcMode);
// The generator's and the fixed 100 MHz dividers.
std::span<const ClockRegisterWrite> clockListDivider1KXC();
std::span<const ClockRegisterWrite> clockListDivider2KXC();
// The clock output divider: 16.369 MHz or 10 MHz.
std::span<const ClockRegisterWrite> clockListDivider3KXC(bool output16MHz);

}  // namespace Zorvan
