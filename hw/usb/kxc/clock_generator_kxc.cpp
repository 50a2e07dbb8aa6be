/*
 * Programs the KXC clock chip over I2C and enables its outputs only once the loop has locked.
 * programClockGenerator runs the sequence: outputs off, register lists, signal check, soft reset,
 * lock check, copy of registers 235 to 237, fine adjustment, outputs on. Lists go through
 * writeClockRegisterList, which selects pages; the single writes rely on page 0 being selected. A
 * failing step throws before the last write, so the outputs stay disabled.
 */
#include "usb/kxc/clock_generator_kxc.h"

#include "usb/checked_integer.h"
#include "usb/kxc/clock_loop_divider_kxc.h"
#include "usb/usb_wait.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

namespace Zorvan {
namespace {

constexpr uint8_t kClockPageRegisterKXC = 255;
constexpr uint8_t kClockOutputsRegisterKXC = 230;
constexpr uint8_t kClockLossOfLockRegisterKXC = 241;
constexpr uint8_t kClockStatusRegisterKXC = 218;
constexpr uint8_t kClockSoftResetRegisterKXC = 246;
constexpr uint8_t kClockFineAdjustRegisterKXC = 52;
constexpr uint8_t kClockStepRegisterKXC = 123;
// A status poll reads up to this many times; only a stop within the reads
// before the last one counts, as the chip's procedure has it.
constexpr int kClockStatusPollsKXC = 1000;
// The largest step size that fits the chip's seven step bytes.
constexpr uint64_t kClockStepMaxKXC = (uint64_t{1} << 56) - 1;

uint8_t readClockKXC(AbstractFX& controller, uint8_t reg) {
  return controller.i2cReadRegisterU8(kClockChipAddressKXC, reg);
}

void writeClockKXC(AbstractFX& controller, uint8_t reg, uint8_t value) {
  controller.i2cWriteRegisterU8(kClockChipAddressKXC, reg, value);
}

template <typename Done>
bool pollClockStatusKXC(AbstractFX& controller, Done done) {
  for (int read = 1; read <= kClockStatusPollsKXC; ++read) {
    if (done(readClockKXC(controller, kClockStatusRegisterKXC)))
      return read < kClockStatusPollsKXC;
  }
  return false;
}

void writeListOrThrowKXC(AbstractFX& controller, std::span<const ClockRegisterWrite> list) {
  // A half-programmed clock must not pass for a programmed one.
  if (!writeClockRegisterList(controller, list))
    throw std::runtime_error("Clock register write failed");
}

void writeReferenceAndLoopKXC(AbstractFX& controller, const KxcClockConfig& config,
                              double crystalFrequency) {
  if (config.source == 0) {
    writeListOrThrowKXC(controller, config.sourceFrequencyIndex == 1 ? clockListExternal16MHzKXC()
                                                                     : clockListExternal10MHzKXC());
    return;
  }
  // Offsets below 1e-12 count as zero and take the fixed list, as does an offset for which
  // loopDividerKXC returns nothing.
  if (config.oscillatorOffsetValid && std::fabs(config.oscillatorOffset) >= 1e-12) {
    if (const auto divider = loopDividerKXC(config.oscillatorOffset, crystalFrequency)) {
      // Both calls view the same static array, so begin and end form one range. It stops before
      // register 97, and the computed divider for 97 to 106 follows it.
      std::vector<ClockRegisterWrite> list(clockListInternalCrystalReferenceKXC().begin(),
                                           clockListInternalCrystalReferenceKXC().end());
      const auto loop = loopDividerWritesKXC(*divider);
      list.insert(list.end(), loop.begin(), loop.end());
      writeListOrThrowKXC(controller, list);
      return;
    }
  }
  writeListOrThrowKXC(controller, clockListInternalCrystalKXC());
}

void writeFineAdjustKXC(AbstractFX& controller, uint32_t adcMode, double fineAdjust) {
  // The negated comparison also sends NaN down this path, since NaN >= 1e-12 is false.
  if (adcMode != 3 || !(std::fabs(fineAdjust) >= 1e-12)) {
    writeClockKXC(controller, kClockFineAdjustRegisterKXC, 0x10);
    return;
  }
  // A tiny adjustment asks for a step beyond the chip's seven bytes: the
  // largest step is the finest the chip can do.
  const uint64_t step = checkedInteger<uint64_t>(std::floor(1e8 / std::fabs(fineAdjust * 100)), 0,
                                                 kClockStepMaxKXC, kClockStepMaxKXC);
  // With fineAdjust 0.5 the step is floor(1e8 / 50) = 2000000 and the total 40000000. Even the
  // largest step times 20 stays below 2^61, so the product cannot overflow.
  const uint64_t total = step * 20;
  // One transfer carries the register number and 22 data bytes, low byte first: 7 of step, 6
  // zeros, a 1 and 8 of total.
  std::vector<uint8_t> message{kClockStepRegisterKXC};
  for (int i = 0; i < 7; ++i)
    message.push_back(static_cast<uint8_t>(step >> (8 * i)));
  message.insert(message.end(), 6, 0);
  message.push_back(0x01);
  for (int i = 0; i < 8; ++i)
    message.push_back(static_cast<uint8_t>(total >> (8 * i)));
  message.back() &= 0x7F;
  controller.i2cWrite(kClockChipAddressKXC, message.data(), static_cast<uint32_t>(message.size()),
                      true);
  writeClockKXC(controller, kClockFineAdjustRegisterKXC, 0x10);
  writeClockKXC(controller, kClockFineAdjustRegisterKXC, 0x00);
  // The step was built from the absolute value, so the sign takes effect only here: 0.5 and -0.5
  // send the same bytes, then 0x40 or 0x60.
  writeClockKXC(controller, kClockFineAdjustRegisterKXC, fineAdjust < 0 ? 0x60 : 0x40);
}

}  // namespace

void writeClockRegister(AbstractFX& controller, uint16_t address, uint8_t value, uint8_t mask) {
  if (mask == 0)
    return;
  // Bit 8, the page, is dropped here, so the caller must have selected the right page.
  const auto reg = static_cast<uint8_t>(address & 0xFF);
  if (mask == 0xFF)
    writeClockKXC(controller, reg, value);
  // Register bits outside the mask survive: entry {48, 0x56, 0x7F} over a current 0x80 gives 0xD6.
  const uint8_t current = readClockKXC(controller, reg);
  writeClockKXC(controller, reg,
                static_cast<uint8_t>((value & mask) | (current & static_cast<uint8_t>(~mask))));
}

bool writeClockRegisterList(AbstractFX& controller, std::span<const ClockRegisterWrite> list) {
  try {
    writeClockKXC(controller, kClockPageRegisterKXC, 0);
    uint16_t page = 0;
    for (const ClockRegisterWrite& entry : list) {
      const uint16_t entryPage = (entry.address >> 8) & 1;
      if (entryPage != page) {
        writeClockKXC(controller, kClockPageRegisterKXC, static_cast<uint8_t>(entryPage));
        page = entryPage;
      }
      writeClockRegister(controller, entry.address, entry.value, entry.mask);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void setClockLineRegister(AbstractFX& controller, bool on) {
  // Works on the page selected at the time. With 0x55 read back, on writes 0x54 and off writes
  // 0x57; the upper six bits are kept.
  const uint8_t current = readClockKXC(controller, 34);
  writeClockKXC(controller, 34, static_cast<uint8_t>((current & 0xFC) | (on ? 0 : 3)));
}

void programClockGenerator(AbstractFX& controller, uint32_t adcMode, const KxcClockConfig& config,
                           double crystalFrequency) {
  writeClockKXC(controller, kClockPageRegisterKXC, 0x00);
  writeClockKXC(controller, kClockOutputsRegisterKXC, 0x10);
  writeClockKXC(controller, kClockLossOfLockRegisterKXC, 0xE5);

  writeReferenceAndLoopKXC(controller, config, crystalFrequency);
  writeListOrThrowKXC(controller, clockListAdcDividerKXC(adcMode));
  writeListOrThrowKXC(controller, clockListDivider1KXC());
  writeListOrThrowKXC(controller, clockListDivider2KXC());
  writeListOrThrowKXC(controller, clockListDivider3KXC(config.outputFrequencyIndex == 1));

  writeClockKXC(controller, kClockPageRegisterKXC, 0x00);
  if (!pollClockStatusKXC(controller, [](uint8_t status) { return (status & 0x0C) != 0x0C; }))
    throw std::runtime_error("Loss of signal!");

  // Bit 7 stays clear through reset and lock, and is set again only after registers 45 to 47 hold
  // the values read back. The reference lists use mask 0x7F here and leave this bit alone.
  writeClockKXC(controller, 49, static_cast<uint8_t>(readClockKXC(controller, 49) & 0x7F));
  writeClockKXC(controller, kClockSoftResetRegisterKXC, 0x02);
  writeClockKXC(controller, kClockLossOfLockRegisterKXC, 0x65);
  usbWait(std::chrono::milliseconds(25));

  // Bits 0 and 4 must be clear together with bit 2 or bit 3: status 0x08 passes the first test,
  // 0x04 the second, and 0x0C fails both.
  if (!pollClockStatusKXC(controller, [](uint8_t status) {
        return (status & 0x15) == 0 || (status & 0x19) == 0;
      }))
    throw std::runtime_error("PLL loss of lock");

  writeClockKXC(controller, 45, readClockKXC(controller, 235));
  writeClockKXC(controller, 46, readClockKXC(controller, 236));
  // Only the low two bits of 237 are taken; the upper six bits of 47 keep their value.
  const uint8_t low = readClockKXC(controller, 237) & 0x03;
  writeClockKXC(controller, 47, static_cast<uint8_t>(low | (readClockKXC(controller, 47) & 0xFC)));
  writeClockKXC(controller, 49, static_cast<uint8_t>(readClockKXC(controller, 49) | 0x80));

  writeFineAdjustKXC(controller, adcMode, config.fineAdjust);
  writeClockKXC(controller, kClockOutputsRegisterKXC, 0x00);
}

}  // namespace Zorvan
