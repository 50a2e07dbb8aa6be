/*
 * Turns requests for clock, ADC mode, front ends and EarthLock into I2C writes and bulk command
 * blocks on one shared controller. The cached setters compare a request with the last successful
 * write, send only on a difference and update the cache afterwards. powerUp comes before
 * startConverters, which sets the clock before it programs the ADC and ends in setAdcMode.
 * setAdcMode in turn relies on the front-end cache to idle the inputs and bring them back.
 */
#include "usb/kxf/kxf_chip_control.h"

#include "usb/checked_integer.h"
#include "usb/kxf/busybee_programmer.h"
#include "usb/kxf/kxf_clock_rules.h"
#include "usb/usb_wait.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace Zorvan {
namespace {

constexpr uint8_t kKxfMainMicro = 0x34;
constexpr uint8_t kKxfFrontEndBase = 0x30;
constexpr uint8_t kKxfRegPower = 28;
constexpr uint8_t kKxfRegClockRouting = 29;
// Shares number 29 with the clock routing register; the I2C address tells them apart, 0x34 for the
// main microcontroller and 0x30 to 0x33 for the front ends.
constexpr uint8_t kKxfRegEarthLock = 29;
constexpr uint8_t kKxfRegFrontEndPower = 30;
constexpr uint8_t kKxfRegThreshold = 32;
constexpr uint8_t kKxfRegFrontEndConfig = 22;
constexpr uint16_t kKxfFpgaAdcRegister9 = 9;
constexpr uint16_t kKxfFpgaAlignment = 8;
constexpr uint8_t kKxfAligned = 0x20;
constexpr int kKxfAlignmentWaits = 1000;
constexpr auto kKxfMillisecond = std::chrono::milliseconds(1);

// Register values that differ between ADC modes, indexed by mode 0 to 5; fpga9 goes to the FPGA,
// the others to the ADC.
struct KxfAdcModeRow {
  uint16_t reg31;
  uint16_t reg53;
  uint16_t reg26;
  uint8_t fpga9;
};
constexpr KxfAdcModeRow kKxfAdcModes[6] = {
  {0x0001, 0x0000, 0x0F00, 0}, {0x0002, 0x0000, 0x0F00, 0}, {0x0004, 0x0000, 0x0F00, 0},
  {0x0001, 0x0003, 0x00FF, 1}, {0x0002, 0x0003, 0x00FF, 1}, {0x0008, 0x0004, 0x0F0F, 0},
};

// The mask wraps the channel, so 4 would address channel 0; callers have to reject such numbers
// first.
uint8_t kxfFrontEndAddress(uint16_t channel) {
  return static_cast<uint8_t>(kKxfFrontEndBase | (channel & 0x03));
}

// Seven-bit code in which a negative gain is the bitwise inverse of its magnitude, not two's
// complement: 5 gives 0x05, -5 gives 0x7A and -1 gives 0x7E. Bit 7 stays clear, so two codes fit
// into one register word.
uint16_t kxfEncodeGain(int8_t g) {
  return g >= 0 ? static_cast<uint16_t>(g) : static_cast<uint16_t>(((g - 1) & 0x3F) | 0x40);
}

}  // namespace

KxfChipControl::KxfChipControl(std::shared_ptr<FX3> fx3) : controller(std::move(fx3)) {}

// Each record becomes eight bytes, the last three being register, value high byte and value low
// byte. The block is sized by commandPacketSize and zero-filled, so whatever lies beyond the
// records goes out as zeros.
bool KxfChipControl::tryWriteAdcRegisters(const std::vector<AdcRecord>& records) {
  const uint32_t used = static_cast<uint32_t>(records.size() * 8);
  std::vector<uint8_t> block(FX3::commandPacketSize(used), 0);
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t* entry = block.data() + 8 * i;
    const uint16_t value = records[i].second;
    const uint8_t bytes[8] = {0x70, 0x05, 0x03, 0x05, 0x02, records[i].first,
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    std::copy(bytes, bytes + 8, entry);
  }
  return controller->writeBulkLocked(block.data(), static_cast<uint32_t>(block.size()));
}

// Here the register number takes two bytes, high byte first, and the value one: {0x032, 0x40} ends
// in 00 32 40. The block is not padded, and an empty list counts as success without a transfer.
bool KxfChipControl::tryWriteClockChipRegisters(const std::vector<ClockRecord>& records) {
  std::vector<uint8_t> block;
  block.reserve(records.size() * 8);
  for (const auto& [reg, value] : records) {
    const uint8_t bytes[8] = {0x70, 0x0A, 0x03, 0x05, 0x01, static_cast<uint8_t>(reg >> 8),
                              static_cast<uint8_t>(reg), value};
    block.insert(block.end(), bytes, bytes + 8);
  }
  if (block.empty())
    return true;
  return controller->writeBulkLocked(block.data(), static_cast<uint32_t>(block.size()));
}

void KxfChipControl::writeAdcRegisters(const std::vector<AdcRecord>& records) {
  if (!tryWriteAdcRegisters(records))
    throw std::runtime_error("ADC write failed");
}

void KxfChipControl::writeClockChipRegisters(const std::vector<ClockRecord>& records) {
  if (!tryWriteClockChipRegisters(records))
    throw std::runtime_error("Clock chip write failed");
}

// All eight values travel in a single 40-byte transfer, five bytes each, in array order.
void KxfChipControl::sendDelayBlock(const std::array<uint8_t, 8>& values) {
  std::vector<uint8_t> block;
  for (uint8_t value : values) {
    const uint8_t entry[5] = {0x77, 0x08, 0x01, 0x00, value};
    block.insert(block.end(), entry, entry + 5);
  }
  if (!controller->writeBulkLocked(block.data(), static_cast<uint32_t>(block.size())))
    throw std::runtime_error("Delay block write failed");
}

// Power comes on from the main microcontroller outwards, with a millisecond between steps, and
// goes off in the opposite order without waits.
void KxfChipControl::setFrontEndPower(bool on) {
  if (on) {
    controller->i2cWriteRegisterU8(kKxfMainMicro, kKxfRegPower, 1);
    usbWait(kKxfMillisecond);
    for (uint16_t channel = 0; channel < 4; ++channel) {
      controller->i2cWriteRegisterU8(kxfFrontEndAddress(channel), kKxfRegFrontEndPower, 1);
      if (channel < 3)
        usbWait(kKxfMillisecond);
    }
    return;
  }
  for (uint16_t channel = 0; channel < 4; ++channel)
    controller->i2cWriteRegisterU8(kxfFrontEndAddress(channel), kKxfRegFrontEndPower, 0);
  controller->i2cWriteRegisterU8(kKxfMainMicro, kKxfRegPower, 0);
}

// Sends register number, 24-bit configuration and 12-bit offset in one I2C write, low bytes first:
// 0x82400 with 0x800 goes out as 22, 00 24 08, 00 08. The cache keeps the offset before it is cut
// to 12 bits, so values that differ only in the upper four bits still cause a write.
void KxfChipControl::writeFrontEndConfig(uint16_t channel, uint32_t configuration,
                                         uint16_t offset) {
  FrontEnd& cache = frontEnds.at(channel);
  if (cache.configuration == configuration && cache.offset == offset)
    return;
  const uint16_t code = offset & 0xFFF;
  const uint8_t bytes[6] = {kKxfRegFrontEndConfig,
                            static_cast<uint8_t>(configuration),
                            static_cast<uint8_t>(configuration >> 8),
                            static_cast<uint8_t>(configuration >> 16),
                            static_cast<uint8_t>(code),
                            static_cast<uint8_t>(code >> 8)};
  controller->i2cWrite(kxfFrontEndAddress(channel), bytes, sizeof bytes, true);
  cache.configuration = configuration;
  cache.offset = offset;
  usbWait(kKxfMillisecond);
}

// The force flag is for callers who cannot rely on the cache matching the chip, since register
// 0x55 can also be written through writeAdcRegisters directly.
void KxfChipControl::setAdcFullScale(uint16_t value, bool force) {
  if (value == fullScale && !force)
    return;
  writeAdcRegisters({{0x55, value}});
  fullScale = value;
}

// Packs two gains per register, the even one in the low byte: gains 5 and -1 make 0x7E05. The
// cache starts at 0x8000, which no pair of seven-bit codes can produce, so the first call always
// writes.
void KxfChipControl::setAdcFineGains(const std::array<int8_t, 8>& gains) {
  std::array<uint16_t, 4> words{};
  for (size_t i = 0; i < 4; ++i)
    words[i] = static_cast<uint16_t>(kxfEncodeGain(gains[2 * i]) |
                                     kxfEncodeGain(gains[2 * i + 1]) << 8);
  if (words == fineGains)
    return;
  writeAdcRegisters({{0x34, words[0]}, {0x35, words[1]}, {0x36, words[2]}, {0x37, words[3]}});
  fineGains = words;
}

bool KxfChipControl::setClock(uint32_t index, uint32_t source, uint64_t frequencyIndex,
                              uint32_t output, const KxfClockContext& c) {
  if (index == clock.index && source == clock.source && output == clock.output &&
      frequencyIndex == clock.frequencyIndex &&
      c.combineTriggerOutput == clock.combineTriggerOutput && clock.frequencyOffsetApplies &&
      c.frequencyOffsetApplies && c.frequencyOffset == clock.frequencyOffset &&
      kxfClockValuesEqual(c.userTrim, clock.userTrim))
    return false;
  const KxfClockFraction fraction =
    kxfClockFraction(source, frequencyIndex, c.combineTriggerOutput, c.frequencyOffset,
                     c.frequencyOffsetApplies, c.userTrim, c.referenceFrequency);
  // Computed before the first write because an index without a divider throws here, while the
  // hardware is still untouched.
  const uint8_t divider = kxfOutputDividerCode(index);
  controller->i2cWriteRegisterU8(
    kKxfMainMicro, kKxfRegClockRouting,
    kxfClockRoutingByte(source, output, c.cabledCombine, c.combineTriggerInput));
  writeClockChipRegisters(
    kxfClockChipRecords(fraction, divider, index, source, frequencyIndex, output));
  // Stored only after both writes went through, so repeating a request that failed programs the
  // chip again.
  clock = {index, source, frequencyIndex, output, c.frequencyOffset, c.frequencyOffsetApplies,
           c.userTrim, c.combineTriggerOutput};
  return true;
}

// Switches the ADC mode with the front ends idle, then waits until the FPGA reports alignment. In
// modes 2 and 5 the input word does not depend on the mask, so a changed mask alone causes no
// reprogramming.
bool KxfChipControl::setAdcMode(uint32_t mode, uint8_t mask,
                                const std::array<bool, 4>& differential) {
  if (mode == adcMode && (mask == adcChannelMask || mode == 2 || mode == 5))
    return false;
  // The copy is needed because writeFrontEndConfig overwrites the cache while idling; without it
  // the loop at the end would have nothing to restore.
  const std::array<FrontEnd, 4> remembered = frontEnds;
  for (uint16_t channel = 0; channel < 4; ++channel)
    if (frontEnds[channel].configuration != frontEndIdle)
      writeFrontEndConfig(channel, frontEndIdle, frontEnds[channel].offset);
  const uint32_t w = kxfAdcInputWord(mode, mask, differential);
  // A mode above 5 takes the last row, just as kxfAdcInputWord gives it the fixed word of mode 5.
  const KxfAdcModeRow& row = kKxfAdcModes[mode < 6 ? mode : 5];
  // Register 0x25 holds 0x0010 during the alignment and is cleared once it has succeeded; 0x0F is
  // set and then cleared as the final step.
  writeAdcRegisters({{0x00, 0x0001},
                     {0x31, row.reg31},
                     {0x3A, static_cast<uint16_t>(w & 0xFFFF)},
                     {0x3B, static_cast<uint16_t>(w >> 16)},
                     {0x46, 0x0000},
                     {0x53, row.reg53},
                     {0x26, row.reg26},
                     {0x25, 0x0010},
                     {0x33, 0x0002},
                     {0x0F, 0x0200},
                     {0x0F, 0x0000}});
  controller->writeRegisterU8(kKxfFpgaAdcRegister9, row.fpga9);
  sendDelayBlock({8, 8, 8, 0, 0, 0, 0, 0});
  usbWait(std::chrono::milliseconds(500));
  // After the fixed 500 ms the flag is read up to 1001 times with 1000 waits between, so a timeout
  // is thrown no sooner than about 1.5 s after the delay block.
  int waits = 0;
  while ((controller->readRegisterU8(kKxfFpgaAlignment) & kKxfAligned) == 0) {
    if (waits++ == kKxfAlignmentWaits)
      throw std::runtime_error("Timeout!");
    usbWait(kKxfMillisecond);
  }
  writeAdcRegisters({{0x25, 0x0000}});
  // Channels that were idle before the switch equal the cache and cause no I2C traffic.
  for (uint16_t channel = 0; channel < 4; ++channel)
    writeFrontEndConfig(channel, remembered[channel].configuration, remembered[channel].offset);
  adcMode = mode;
  adcChannelMask = mask;
  return true;
}

// The range check keeps a bad channel from wrapping to another front end's address. The error flag
// is cleared before the write, so an error raised once the lock is on is not erased.
bool KxfChipControl::setEarthLockEnabled(uint16_t channel, bool on) {
  if (channel >= earthLockErrors.size())
    return false;
  clearEarthLockError(channel);
  try {
    controller->i2cWriteRegisterU8(kxfFrontEndAddress(channel), kKxfRegEarthLock, on ? 1 : 0);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Scales by 3.333 and divides by steps of 2.4 / 4095: 0.0299 gives 170.04 and so code 170, and
// code 4095 is reached at about 0.72.
uint16_t KxfChipControl::earthLockThresholdCode(double amperes) {
  // Truncated, and held at the 16 bits of the register instead of wrapping.
  return checkedInteger<uint16_t>(std::trunc(amperes * 3.333 / (2.4 / 4095)));
}

void KxfChipControl::writeEarthLockThreshold(uint16_t channel, uint16_t code) {
  FrontEnd& cache = frontEnds.at(channel);
  if (cache.threshold == code)
    return;
  controller->i2cWriteRegisterU16(kxfFrontEndAddress(channel), kKxfRegThreshold, code);
  cache.threshold = code;
}

// A channel outside 0 to 3 also answers false, since the out_of_range from the cache access is
// caught here.
bool KxfChipControl::setEarthLockThreshold(uint16_t channel, double amperes) {
  try {
    writeEarthLockThreshold(channel, earthLockThresholdCode(amperes));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Atomic because earthLockError hands out a reference to the same flag, which its holder may use
// at any time.
void KxfChipControl::clearEarthLockError(uint16_t channel) {
  earthLockErrors.at(channel).exchange(false);
}

void KxfChipControl::powerUp() {
  controller->i2cWriteRegisterU16(kKxfMainMicro, kKxfRegFrontEndPower, 1);
  setFrontEndPower(true);
  const uint16_t startThreshold = earthLockThresholdCode(0.0299);
  for (uint16_t channel = 0; channel < 4; ++channel) {
    writeFrontEndConfig(channel, 0x82400, 0x800);
    // Caught per channel, so one front end that refuses its threshold does not keep the remaining
    // ones from being set up.
    try {
      writeEarthLockThreshold(channel, startThreshold);
    } catch (const std::exception&) {
    }
    clearEarthLockError(channel);
  }
}

void KxfChipControl::startConverters(const KxfClockContext& context,
                                     const std::array<bool, 4>& differential) {
  writeClockChipRegisters({{0x005, 0x01}, {0x00E, 0x74}, {0x005, 0x01}, {0x00E, 0x74},
                           {0x014, 0x08}, {0x019, 0xA0}, {0x00E, 0x74}, {0x005, 0x01},
                           {0x014, 0x08}, {0x019, 0xA0}, {0x019, 0xE0}, {0x01E, 0xE0},
                           {0x026, 0xE0}, {0x005, 0x01}});
  setClock(3, 1, 0, 0, context);
  sendDelayBlock({4, 4, 0, 2, 0, 0, 0, 0});
  // These records go past the caches for full scale and fine gains, which therefore do not reflect
  // the zeros written to 0x55 and 0x34 to 0x37.
  writeAdcRegisters({{0x00, 0x0001}, {0x31, 0x0001}, {0x3A, 0x1010}, {0x3B, 0x1010},
                     {0x46, 0x0000}, {0x53, 0x0000}, {0x25, 0x0000}, {0x26, 0xFFD0},
                     {0x27, 0x0000}, {0x55, 0x0000}, {0x33, 0x0002}, {0x2A, 0x0000},
                     {0x2B, 0x0000}, {0x34, 0x0000}, {0x35, 0x0000}, {0x36, 0x0000},
                     {0x37, 0x0000}, {0x12, 0x4666}, {0x0F, 0x0200}, {0x0F, 0x0000}});
  // Does nothing if the cache already says mode 5, so a repeated start needs forgetAdcMode first.
  setAdcMode(5, 0x0F, differential);
}

// EarthLock is switched off by direct I2C writes because setEarthLockEnabled would swallow the
// error that is meant to end the sequence. Register 0x0F is left at 0x0200 here, whereas the start
// and mode sequences return it to zero.
void KxfChipControl::shutDown() noexcept {
  try {
    setFrontEndPower(false);
    for (uint16_t channel = 0; channel < 4; ++channel) {
      clearEarthLockError(channel);
      controller->i2cWriteRegisterU8(kxfFrontEndAddress(channel), kKxfRegEarthLock, 0);
    }
    resetBusyBees(controller);
    // Parking goes on whether or not these blocks arrive.
    tryWriteAdcRegisters({{0x0F, 0x0200}});
    tryWriteClockChipRegisters({{0x032, 0x40}, {0x034, 0x40}});
    usbWait(kKxfMillisecond);
    controller->requestBD();
  } catch (const std::exception&) {
  }
}

}  // namespace Zorvan
