/*
 * Serves reads and writes from a byte vector that tests may inspect or alter directly. Both log
 * the access first and then check it, so refused accesses appear in the log too.
 */
#include "instruments/memory_controller.h"

#include <cstring>
#include <stdexcept>

namespace Zorvan::Test {

namespace {

[[noreturn]] void notAnEepromOperation() { throw std::logic_error("MemoryController has only an EEPROM"); }

// Subtracting after the first comparison avoids the overflow that address + length could have.
// Address 8 with length 4 covers 8 to 11.
bool covers(uint32_t address, uint32_t length, uint32_t point) {
  return point >= address && point - address < length;
}

}  // namespace

MemoryController::MemoryController(uint32_t eepromSize, ControllerFamily family)
    : AbstractFX(nullptr), eeprom(eepromSize, 0xFF), m_family(family) {}

bool MemoryController::readEeprom(uint32_t address, void* buffer, uint32_t length) {
  accesses.push_back({false, address, length});
  // The address is compared first so that the subtraction cannot wrap below zero.
  if (!buffer || length == 0 || address > eeprom.size() || length > eeprom.size() - address) return false;
  if (failReadAt && covers(address, length, *failReadAt)) return false;
  std::memcpy(buffer, eeprom.data() + address, length);
  return true;
}

bool MemoryController::writeEeprom(uint32_t address, const void* data, uint32_t length) {
  accesses.push_back({true, address, length});
  if (failWrites || !data || length == 0 || address > eeprom.size() || length > eeprom.size() - address)
    return false;
  std::memcpy(eeprom.data() + address, data, length);
  // The write still reports success, so only reading back reveals the damage. The reset limits it
  // to one write, and a write elsewhere leaves it pending.
  if (corruptWriteAt && covers(address, length, *corruptWriteAt)) {
    eeprom[*corruptWriteAt] ^= 0xFF;
    corruptWriteAt.reset();
  }
  return true;
}

void MemoryController::upload(const uint8_t*, uint32_t) { notAnEepromOperation(); }
void MemoryController::readRegister(uint16_t, void*, uint32_t) { notAnEepromOperation(); }
void MemoryController::writeRegister(uint16_t, const void*, uint32_t) { notAnEepromOperation(); }
void MemoryController::i2cRead(uint8_t, void*, uint32_t, bool) { notAnEepromOperation(); }
void MemoryController::i2cWrite(uint8_t, const void*, uint32_t, bool) { notAnEepromOperation(); }

}  // namespace Zorvan::Test
