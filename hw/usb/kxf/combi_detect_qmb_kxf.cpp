/*
 * Controls the combining-bus pins of the KXF through two 16-bit registers, one for pin direction
 * and one for levels, each with a cached copy. Setters change single bits by way of the cache, so
 * the other pins keep their state, while the sensing calls read the level register. Each public
 * method takes the mutex once and then uses the base class helpers ending in Locked, which expect
 * it to be held.
 */
#include "usb/kxf/combi_detect_qmb_kxf.h"

#include <utility>

namespace Zorvan {
namespace {

constexpr uint16_t kKxfDetectEnable = 0x0008;
constexpr uint16_t kKxfDetectAux = 0x0800;
// In these pairs index 0 has the higher bit: port 0 is 0x0020 and port 1 is 0x0010.
constexpr uint16_t kKxfDetectPort[2] = {0x0020, 0x0010};
constexpr uint16_t kKxfDetectStatus[2] = {0x0080, 0x0040};
constexpr uint16_t kKxfDetectBusLine[2] = {0x2000, 0x1000};
// Bus lines, auxiliary and enable lines drive, both status pins are
// inputs, the port pins keep their direction.
constexpr uint16_t kKxfDirectionKeep = 0xC737;
// Bits in neither mask are cleared: 0xC737 and 0x3808 leave out 0x00C0, the two status pins, which
// thus become inputs.
constexpr uint16_t kKxfDirectionSet = 0x3808;
// Both bus lines active (low), the auxiliary line released, the status
// bits set; the enable bit and the port bits stay.
constexpr uint16_t kKxfLevelKeep = 0xC73F;
// Here the bits in neither mask are 0x3000, the two bus lines, which thus go low.
constexpr uint16_t kKxfLevelSet = 0x08C0;

}  // namespace

CombiDetectQMBKXF::CombiDetectQMBKXF(std::shared_ptr<AbstractFX> fx)
    : CombiDetectQMB(std::move(fx), device) {
  std::lock_guard lock(mutex);
  // A chip that does not answer gives a detector with both caches 0.
  configuration.cache = readRegisterOrZeroLocked(directionRegister);
  output.cache = readRegisterOrZeroLocked(levelRegister);
  writeCachedLocked(configuration, static_cast<uint16_t>((configuration.cache & kKxfDirectionKeep) |
                                                         kKxfDirectionSet));
  writeCachedLocked(output,
                    static_cast<uint16_t>((output.cache & kKxfLevelKeep) | kKxfLevelSet));
}

// Answers from the cache without bus traffic; the enable line is active low, so a clear bit means
// enabled.
bool CombiDetectQMBKXF::isEnabled() {
  std::lock_guard lock(mutex);
  return (output.cache & kKxfDetectEnable) == 0;
}

void CombiDetectQMBKXF::setEnabled(bool enabled) {
  std::lock_guard lock(mutex);
  setBitsLocked(output, kKxfDetectEnable, !enabled);
}

// The pin is made an input before its level bit is set, so that the high level is not driven onto
// the line. All three steps share one lock, so a drive from another thread cannot turn the pin
// round before the read.
bool CombiDetectQMBKXF::sense(uint64_t port) {
  if (port > 1)
    return false;
  std::lock_guard lock(mutex);
  setBitsLocked(configuration, kKxfDetectPort[port], false);
  setBitsLocked(output, kKxfDetectPort[port], true);
  return readBitsLocked(levelRegister, kKxfDetectPort[port]);
}

void CombiDetectQMBKXF::drive(uint64_t port, bool level) {
  if (port > 1)
    return;
  std::lock_guard lock(mutex);
  setBitsLocked(configuration, kKxfDetectPort[port], true);
  setBitsLocked(output, kKxfDetectPort[port], level);
}

void CombiDetectQMBKXF::setBusLine(uint32_t line, bool on) {
  if (line > 1)
    return;
  std::lock_guard lock(mutex);
  setBitsLocked(output, kKxfDetectBusLine[line], !on);
}

void CombiDetectQMBKXF::setClockLine(bool on) {
  std::lock_guard lock(mutex);
  setBitsLocked(output, kKxfDetectAux, !on);
}

bool CombiDetectQMBKXF::getBusLine(uint32_t line) {
  if (line > 1)
    return false;
  std::lock_guard lock(mutex);
  return (output.cache & kKxfDetectBusLine[line]) != 0;
}

// Uses the separate status pins and leaves the port pin's direction alone, unlike sense.
bool CombiDetectQMBKXF::readPortStatus(uint64_t port) {
  if (port > 1)
    return false;
  std::lock_guard lock(mutex);
  return readBitsLocked(levelRegister, kKxfDetectStatus[port]);
}

// Asks the chip, not the cache; a result of 0 can also mean that it did not answer.
uint16_t CombiDetectQMBKXF::readConfiguration() {
  std::lock_guard lock(mutex);
  return readRegisterOrZeroLocked(directionRegister);
}

uint16_t CombiDetectQMBKXF::readOutput() {
  std::lock_guard lock(mutex);
  return readRegisterOrZeroLocked(levelRegister);
}

// Replaces all 16 bits, including the directions set up by the constructor, and goes through the
// cached register that the bit setters share.
void CombiDetectQMBKXF::writeConfiguration(uint16_t value) {
  std::lock_guard lock(mutex);
  writeCachedLocked(configuration, value);
}

void CombiDetectQMBKXF::writeOutput(uint16_t value) {
  std::lock_guard lock(mutex);
  writeCachedLocked(output, value);
}

uint16_t CombiDetectQMBKXF::getOutputCache() {
  std::lock_guard lock(mutex);
  return output.cache;
}

uint16_t CombiDetectQMBKXF::getConfigurationCache() {
  std::lock_guard lock(mutex);
  return configuration.cache;
}

}  // namespace Zorvan
