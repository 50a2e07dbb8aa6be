/*
 * Controls the combining-bus lines through a 16-bit I2C port expander and keeps its configuration
 * and output words in two caches. The constructor fills both caches from the chip before it sets
 * the pins up, since later bit changes start from the cached words. Questions about output lines
 * are answered from the output cache, while sense, readPortStatus and readInput read the pin
 * levels. Each method holds the mutex while it uses a cache or register, because enable, bus,
 * clock, master and port bits share one word.
 */
#include "usb/kxc/combi_detect_qmb_kxc.h"

#include <utility>

namespace Zorvan {
namespace {

// Bits 2 and 7 act as one switch: isEnabled needs both, so an output word of 0x0004 alone reads as
// disabled.
constexpr uint16_t kEnableBitsKXC = 0x0084;
constexpr uint16_t kPortPinsKXC[] = {0x0100, 0x0200};
constexpr uint16_t kPortStatusPinsKXC[] = {0x0400, 0x0800};
constexpr uint16_t kBusLinesKXC[] = {0x0008, 0x0010, 0x0020};
constexpr uint16_t kClockLineKXC = 0x0040;
constexpr uint16_t kMasterLineKXC = 0x0002;
// Lines 1..7 drive, both status pins are inputs; bit 0, the port pins and
// bits 12..15 keep their direction.
constexpr uint16_t kConfigurationKeepKXC = 0xF301;
constexpr uint16_t kConfigurationSetKXC = 0x0C00;
// Clock and master lines released, bus lines active, not enabled.
constexpr uint16_t kInitialOutputKXC = 0x0042;

}  // namespace

CombiDetectQMBKXC::CombiDetectQMBKXC(std::shared_ptr<AbstractFX> fx)
    : CombiDetectQMB(std::move(fx), expanderAddress) {
  // fx has already been moved into the base class, so the body has to go through the inherited
  // controller.
  std::lock_guard lock(mutex);
  // A chip that cannot be read or set up leaves the scope without a
  // detector: these three let their failure out.
  configuration.cache = controller->i2cReadRegisterU16(address, configurationRegister);
  output.cache = controller->i2cReadRegisterU16(address, outputRegister);
  controller->i2cWriteRegisterU16(address, polarityRegister, 0);
  // A chip that reads 0xFFFF gets (0xFFFF & 0xF301) | 0x0C00 = 0xFF01, which turns just bits 1 to
  // 7 into outputs.
  writeCachedLocked(configuration, static_cast<uint16_t>(
                                     (configuration.cache & kConfigurationKeepKXC) |
                                     kConfigurationSetKXC));
  writeCachedLocked(output, kInitialOutputKXC);
}

bool CombiDetectQMBKXC::isEnabled() {
  std::lock_guard lock(mutex);
  return (output.cache & kEnableBitsKXC) == kEnableBitsKXC;
}

bool CombiDetectQMBKXC::sense(uint64_t port) {
  if (port > 1)
    return false;
  std::lock_guard lock(mutex);
  // The pin must be an input before its level is read; it stays one until drive or
  // writeConfiguration changes it.
  setBitsLocked(configuration, kPortPinsKXC[port], true);
  return readBitsLocked(inputRegister, kPortPinsKXC[port]);
}

void CombiDetectQMBKXC::setEnabled(bool enabled) {
  std::lock_guard lock(mutex);
  setBitsLocked(output, kEnableBitsKXC, enabled);
}

void CombiDetectQMBKXC::drive(uint64_t port, bool level) {
  if (port > 1)
    return;
  std::lock_guard lock(mutex);
  setBitsLocked(configuration, kPortPinsKXC[port], false);
  setBitsLocked(output, kPortPinsKXC[port], level);
}

void CombiDetectQMBKXC::setBusLine(uint32_t line, bool on) {
  if (line > 2)
    return;
  std::lock_guard lock(mutex);
  setBitsLocked(output, kBusLinesKXC[line], !on);
}

bool CombiDetectQMBKXC::getBusLine(uint32_t line) {
  if (line > 2)
    return false;
  std::lock_guard lock(mutex);
  // Gives the cached level, not the on flag: after setBusLine(0, true) the bit is low and the
  // result false.
  return (output.cache & kBusLinesKXC[line]) != 0;
}

void CombiDetectQMBKXC::setClockLine(bool on) {
  std::lock_guard lock(mutex);
  setBitsLocked(output, kClockLineKXC, !on);
}

void CombiDetectQMBKXC::setMasterLine(bool on) {
  std::lock_guard lock(mutex);
  setBitsLocked(output, kMasterLineKXC, !on);
}

bool CombiDetectQMBKXC::isClockLineActive() {
  std::lock_guard lock(mutex);
  return (output.cache & kClockLineKXC) == 0;
}

bool CombiDetectQMBKXC::isMasterLineActive() {
  std::lock_guard lock(mutex);
  return (output.cache & kMasterLineKXC) == 0;
}

bool CombiDetectQMBKXC::readPortStatus(uint64_t port) {
  if (port > 1)
    return false;
  std::lock_guard lock(mutex);
  return readBitsLocked(inputRegister, kPortStatusPinsKXC[port]);
}

uint16_t CombiDetectQMBKXC::readInput() {
  std::lock_guard lock(mutex);
  // A result of 0 can mean that all pins are low or that the read failed.
  return readRegisterOrZeroLocked(inputRegister);
}

void CombiDetectQMBKXC::writeConfiguration(uint16_t value) {
  std::lock_guard lock(mutex);
  // Replaces all 16 direction bits, so the value itself must carry 0x0C00 to keep the status pins
  // inputs.
  writeCachedLocked(configuration, value);
}

void CombiDetectQMBKXC::writeOutput(uint16_t value) {
  std::lock_guard lock(mutex);
  // Takes raw levels without the active-low inversion of the setters: 0 clears the enable bits and
  // sets the bus, clock and master lines active.
  writeCachedLocked(output, value);
}

uint16_t CombiDetectQMBKXC::getConfigurationCache() {
  std::lock_guard lock(mutex);
  return configuration.cache;
}

uint16_t CombiDetectQMBKXC::getOutputCache() {
  std::lock_guard lock(mutex);
  return output.cache;
}

}  // namespace Zorvan
