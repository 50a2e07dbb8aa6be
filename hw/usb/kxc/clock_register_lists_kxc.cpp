/*
 * Holds the register writes for the clock chip's reference, loop and output dividers as constant
 * tables, handed out as spans. Each divider occupies ten registers in the order
 * loopDividerWritesKXC uses, and its ratio is (P1 + 512 + P2 / P3) / 128. The loop divider brings
 * the reference to 2 GHz, and the others divide that down. The tables have static storage, so the
 * spans stay valid while the program runs.
 */
#include "usb/kxc/clock_register_lists_kxc.h"

#include <array>
#include <stdexcept>

namespace Zorvan {
namespace {

// The crystal's loop divider sits last so that the reference part can be
// written alone before a computed divider.
constexpr ClockRegisterWrite kClockInternalCrystalKXC[] = {
    {28, 0x15, 0xFF}, {29, 0x90, 0xFF},  {30, 0xA0, 0xFF},  {48, 0x56, 0x7F},
    {49, 0x10, 0x7F}, {50, 0xC6, 0x3F},  {97, 0x17, 0xFF},  {98, 0x3B, 0xFF},
    {99, 0x64, 0xFF}, {100, 0x51, 0xFF}, {101, 0x00, 0xFF}, {102, 0x00, 0xFF},
    {103, 0xF1, 0xFF}, {104, 0x3F, 0xFF}, {105, 0x00, 0xFF}, {106, 0x80, 0xFF},
};
// Must equal the number of entries before register 97: a larger count would write part of the
// fixed divider, a smaller one would drop a reference setting.
constexpr size_t kClockReferenceEntriesKXC = 6;

// P1 = 0x6200 = 25088 gives (25088 + 512) / 128 = 200, and 200 x 10 MHz = 2 GHz.
constexpr ClockRegisterWrite kClockExternal10MHzKXC[] = {
    {28, 0x0A, 0xFF}, {29, 0x08, 0xFF},  {30, 0xA0, 0xFF},  {48, 0x3C, 0x7F},
    {49, 0x15, 0x7F}, {50, 0xC7, 0x3F},  {97, 0x00, 0xFF},  {98, 0x62, 0xFF},
    {99, 0x00, 0xFF}, {100, 0x00, 0xFF}, {101, 0x00, 0xFF}, {102, 0x00, 0xFF},
    {103, 0x01, 0xFF}, {104, 0x00, 0xFF}, {105, 0x00, 0xFF}, {106, 0x80, 0xFF},
};

// Reference entries as for 10 MHz, loop entries as for the crystal: P1 = 15127, P2 = 5209 and P3 =
// 16369 give 2000000 / 16369, which brings 16.369 MHz to 2 GHz.
constexpr ClockRegisterWrite kClockExternal16MHzKXC[] = {
    {28, 0x0A, 0xFF}, {29, 0x08, 0xFF},  {30, 0xA0, 0xFF},  {48, 0x3C, 0x7F},
    {49, 0x15, 0x7F}, {50, 0xC7, 0x3F},  {97, 0x17, 0xFF},  {98, 0x3B, 0xFF},
    {99, 0x64, 0xFF}, {100, 0x51, 0xFF}, {101, 0x00, 0xFF}, {102, 0x00, 0xFF},
    {103, 0xF1, 0xFF}, {104, 0x3F, 0xFF}, {105, 0x00, 0xFF}, {106, 0x80, 0xFF},
};

using AdcDividerListKXC = std::array<ClockRegisterWrite, 11>;

// Register 54 is the middle byte of P1 and the only divider byte that varies by mode. Bit 4 of
// register 51 is set for mode 0 alone, and the mask keeps that register's other bits.
constexpr AdcDividerListKXC adcDividerListKXC(uint8_t bit4, uint8_t register54) {
  return {{{51, bit4, 0x10},
           {53, 0x00, 0xFF},
           {54, register54, 0xFF},
           {55, 0x00, 0xFF},
           {56, 0x00, 0xFF},
           {57, 0x00, 0xFF},
           {58, 0x00, 0xFF},
           {59, 0x01, 0xFF},
           {60, 0x00, 0xFF},
           {61, 0x00, 0xFF},
           {62, 0x00, 0xFF}}};
}

// Divide by 4, 10 and 20: 500, 200 and 100 MHz.
constexpr AdcDividerListKXC kClockAdcMode0KXC = adcDividerListKXC(0x10, 0x00);
// P1 = 0x0300 = 768, so the divider is (768 + 512) / 128 = 10.
constexpr AdcDividerListKXC kClockAdcMode1KXC = adcDividerListKXC(0x00, 0x03);
constexpr AdcDividerListKXC kClockAdcMode3KXC = adcDividerListKXC(0x00, 0x08);

// 240 MHz.
constexpr ClockRegisterWrite kClockDivider1KXC[] = {
    {64, 0x2A, 0xFF}, {65, 0x02, 0xFF}, {66, 0x08, 0xFF}, {67, 0x00, 0xFF}, {68, 0x00, 0xFF},
    {69, 0x00, 0xFF}, {70, 0x03, 0xFF}, {71, 0x00, 0xFF}, {72, 0x00, 0xFF}, {73, 0x00, 0xFF},
};

// 100 MHz.
constexpr ClockRegisterWrite kClockDivider2KXC[] = {
    {75, 0x00, 0xFF}, {76, 0x08, 0xFF}, {77, 0x00, 0xFF}, {78, 0x00, 0xFF}, {79, 0x00, 0xFF},
    {80, 0x00, 0xFF}, {81, 0x01, 0xFF}, {82, 0x00, 0xFF}, {83, 0x00, 0xFF}, {84, 0x00, 0xFF},
};

constexpr ClockRegisterWrite kClockDivider3At10MHzKXC[] = {
    {86, 0x00, 0xFF}, {87, 0x62, 0xFF}, {88, 0x00, 0xFF}, {89, 0x00, 0xFF}, {90, 0x00, 0xFF},
    {91, 0x00, 0xFF}, {92, 0x01, 0xFF}, {93, 0x00, 0xFF}, {94, 0x00, 0xFF}, {95, 0x00, 0xFF},
};

// The same P1, P2 and P3 as the 16.369 MHz loop divider, here dividing 2 GHz down to 16.369 MHz.
constexpr ClockRegisterWrite kClockDivider3At16MHzKXC[] = {
    {86, 0x17, 0xFF}, {87, 0x3B, 0xFF}, {88, 0x64, 0xFF}, {89, 0x51, 0xFF}, {90, 0x00, 0xFF},
    {91, 0x00, 0xFF}, {92, 0xF1, 0xFF}, {93, 0x3F, 0xFF}, {94, 0x00, 0xFF}, {95, 0x00, 0xFF},
};

}  // namespace

std::span<const ClockRegisterWrite> clockListInternalCrystalKXC() { return kClockInternalCrystalKXC; }

std::span<const ClockRegisterWrite> clockListExternal10MHzKXC() { return kClockExternal10MHzKXC; }

std::span<const ClockRegisterWrite> clockListExternal16MHzKXC() { return kClockExternal16MHzKXC; }

std::span<const ClockRegisterWrite> clockListInternalCrystalReferenceKXC() {
  return std::span<const ClockRegisterWrite>(kClockInternalCrystalKXC).first(
      kClockReferenceEntriesKXC);
}

std::span<const ClockRegisterWrite> clockListAdcDividerKXC(uint32_t adcMode) {
  switch (adcMode) {
    case 0:
      return kClockAdcMode0KXC;
    case 1:
      return kClockAdcMode1KXC;
    case 3:
      return kClockAdcMode3KXC;
    // Mode 2 lands here too, as it has no converter clock list.
    default:
      throw std::out_of_range("map::at");
  }
}

std::span<const ClockRegisterWrite> clockListDivider1KXC() { return kClockDivider1KXC; }

std::span<const ClockRegisterWrite> clockListDivider2KXC() { return kClockDivider2KXC; }

std::span<const ClockRegisterWrite> clockListDivider3KXC(bool output16MHz) {
  if (output16MHz)
    return kClockDivider3At16MHzKXC;
  return kClockDivider3At10MHzKXC;
}

}  // namespace Zorvan
