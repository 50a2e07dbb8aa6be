/*
 * Simulates a register chip on an I2C bus, including its failures. A read takes two transactions:
 * a one-byte i2cWrite() sets the register pointer, then i2cRead() returns the value there. Longer
 * writes store a value. Both paths share the registers, fault settings and transcript under
 * chipMutex.
 */
#include "hw/fakes/register_chip_fx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace Zorvan::Test {

RegisterChipFX::RegisterChipFX(Layout chipLayout) : AbstractFX(nullptr), layout(chipLayout) {}

// Called with chipMutex held; the throw releases it through the caller's lock_guard. The line is
// logged first, so failed accesses stay in the transcript.
void RegisterChipFX::noAcknowledge(std::string line) {
  transcript.push_back(std::move(line));
  throw std::runtime_error("no acknowledge");
}

// Registers never written read as 0. For the pin register, with output 0x0005, direction 0x000F
// and pins 0x00FA, set bits that drive give 0x00F5, and set bits that mean input give 0x000A.
uint16_t RegisterChipFX::readValueLocked(uint8_t reg) const {
  const auto stored = [this](uint8_t r) {
    const auto found = registers.find(r);
    return found == registers.end() ? uint16_t{0} : found->second;
  };
  if (reg != layout.pinRegister)
    return stored(reg);
  const uint16_t direction = stored(layout.directionRegister);
  const uint16_t drives = layout.directionBitIsInput ? static_cast<uint16_t>(~direction) : direction;
  return static_cast<uint16_t>((stored(layout.outputRegister) & drives) | (pins & ~drives));
}

void RegisterChipFX::i2cWrite(uint8_t device, const void* data, uint32_t length, bool) {
  std::lock_guard lock(chipMutex);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (device != layout.address || length == 0)
    noAcknowledge(fmt::format("w to {} nak", device));
  if (length == 1) {
    // The register pointer of a read that follows.
    pointer = bytes[0];
    if (silent)
      noAcknowledge(fmt::format("r {} nak", pointer));
    return;
  }
  // Low byte first: 34 12 gives 0x1234, and a missing high byte counts as 0. The transcript shows
  // the register in decimal and the value as four hex digits.
  const auto value = static_cast<uint16_t>(bytes[1] | (length > 2 ? bytes[2] << 8 : 0));
  // Refused writes count too, so the index moves past failingWrite and that fault strikes once. A
  // refused write leaves the register unchanged.
  const size_t n = writesSeen++;
  if (silent || failingWrite == n)
    noAcknowledge(fmt::format("w {} {:04x} nak", bytes[0], value));
  registers[bytes[0]] = value;
  transcript.push_back(fmt::format("w {} {:04x}", bytes[0], value));
}

void RegisterChipFX::i2cRead(uint8_t device, void* buffer, uint32_t length, bool) {
  std::lock_guard lock(chipMutex);
  if (device != layout.address || silent || unreadable.count(pointer) != 0)
    noAcknowledge(fmt::format("r {} nak", pointer));
  const uint16_t value = readValueLocked(pointer);
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  // The chip supplies two bytes; a longer read is padded with zeros and a one-byte read gets the
  // low byte.
  std::memset(buffer, 0, length);
  std::memcpy(buffer, bytes, std::min<uint32_t>(length, 2));
  transcript.push_back(fmt::format("r {} {:04x}", pointer, value));
}

void RegisterChipFX::setRegister(uint8_t reg, uint16_t value) {
  std::lock_guard lock(chipMutex);
  registers[reg] = value;
}

// Gives the stored value even for the pin register, where a bus read would show the pin levels.
uint16_t RegisterChipFX::getRegister(uint8_t reg) const {
  std::lock_guard lock(chipMutex);
  const auto found = registers.find(reg);
  return found == registers.end() ? 0 : found->second;
}

void RegisterChipFX::setPins(uint16_t levels) {
  std::lock_guard lock(chipMutex);
  pins = levels;
}

// With 5 writes seen, n = 2 refuses index 7, the third write from now.
void RegisterChipFX::failWrite(size_t n) {
  std::lock_guard lock(chipMutex);
  failingWrite = writesSeen + n;
}

void RegisterChipFX::failReads(uint8_t reg, bool fail) {
  std::lock_guard lock(chipMutex);
  if (fail)
    unreadable.insert(reg);
  else
    unreadable.erase(reg);
}

void RegisterChipFX::setSilent(bool on) {
  std::lock_guard lock(chipMutex);
  silent = on;
}

std::vector<std::string> RegisterChipFX::takeTranscript() {
  std::lock_guard lock(chipMutex);
  return std::exchange(transcript, {});
}

}  // namespace Zorvan::Test
