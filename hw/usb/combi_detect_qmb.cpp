/*
 * Gives derived detectors register access that turns I2C exceptions into return values. Bit
 * changes run through setBitsLocked to writeCachedLocked and start from the cache, while reads go
 * to the chip and leave the cache alone.
 */
#include "usb/combi_detect_qmb.h"

#include <exception>
#include <utility>

namespace Zorvan {

CombiDetectQMB::CombiDetectQMB(std::shared_ptr<AbstractFX> fx, uint8_t chipAddress)
    : controller(std::move(fx)), address(chipAddress) {}

bool CombiDetectQMB::readRegisterLocked(uint8_t reg, uint16_t& value) {
  try {
    value = controller->i2cReadRegisterU16(address, reg);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A failed read and a register that holds 0 look the same here.
uint16_t CombiDetectQMB::readRegisterOrZeroLocked(uint8_t reg) {
  uint16_t value = 0;
  return readRegisterLocked(reg, value) ? value : 0;
}

void CombiDetectQMB::writeCachedLocked(CachedRegister& reg, uint16_t value) {
  if (value == reg.cache)
    return;
  try {
    controller->i2cWriteRegisterU16(address, reg.number, value);
    // Must follow the write: a throw then skips it.
    reg.cache = value;
  } catch (const std::exception&) {
    // The cache keeps the old value, so the same request retries.
  }
}

void CombiDetectQMB::setBitsLocked(CachedRegister& reg, uint16_t bits, bool set) {
  // Cache 0x0005 with bits 0x0004 cleared requests 0x0001.
  writeCachedLocked(reg, static_cast<uint16_t>(set ? reg.cache | bits : reg.cache & ~bits));
}

bool CombiDetectQMB::readBitsLocked(uint8_t reg, uint16_t bits) {
  uint16_t value = 0;
  return readRegisterLocked(reg, value) && (value & bits) != 0;
}

}  // namespace Zorvan
