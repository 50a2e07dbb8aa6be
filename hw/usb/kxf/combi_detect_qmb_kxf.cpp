#include "usb/kxf/combi_detect_qmb_kxf.h"

#include <exception>

namespace Zorvan {
namespace {

constexpr uint8_t kKxfDetectLevels = 22;
constexpr uint8_t kKxfDetectDirections = 24;
constexpr uint16_t kKxfDetectEnable = 0x0008;
constexpr uint16_t kKxfDetectAux = 0x0800;
constexpr uint16_t kKxfDetectPort[2] = {0x0020, 0x0010};
constexpr uint16_t kKxfDetectStatus[2] = {0x0080, 0x0040};
constexpr uint16_t kKxfDetectBusLine[2] = {0x2000, 0x1000};

}  // namespace

CombiDetectQMBKXF::CombiDetectQMBKXF(std::shared_ptr<AbstractFX> fx) : controller(std::move(fx)) {
  std::lock_guard lock(mutex);
  if (!readRegister(kKxfDetectDirections, configurationCache))
    configurationCache = 0;
  if (!readRegister(kKxfDetectLevels, outputCache))
    outputCache = 0;
  writeCached(kKxfDetectDirections, configurationCache,
              static_cast<uint16_t>((configurationCache & 0xC737) | 0x3808));
  writeCached(kKxfDetectLevels, outputCache, static_cast<uint16_t>((outputCache & 0xC73F) | 0x08C0));
}

bool CombiDetectQMBKXF::readRegister(uint8_t reg, uint16_t& value) {
  try {
    value = controller->i2cReadRegisterU16(device, reg);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CombiDetectQMBKXF::writeCached(uint8_t reg, uint16_t& cache, uint16_t value) {
  if (value == cache)
    return;
  try {
    controller->i2cWriteRegisterU16(device, reg, value);
    cache = value;
  } catch (const std::exception&) {
  }
}

void CombiDetectQMBKXF::setOutputBit(uint16_t bit, bool set) {
  writeCached(kKxfDetectLevels, outputCache,
              static_cast<uint16_t>(set ? outputCache | bit : outputCache & ~bit));
}

bool CombiDetectQMBKXF::isEnabled() {
  std::lock_guard lock(mutex);
  return (outputCache & kKxfDetectEnable) == 0;
}

void CombiDetectQMBKXF::setEnabled(bool enabled) {
  std::lock_guard lock(mutex);
  setOutputBit(kKxfDetectEnable, !enabled);
}

bool CombiDetectQMBKXF::sense(uint64_t port) {
  if (port > 1)
    return false;
  std::lock_guard lock(mutex);
  const uint16_t bit = kKxfDetectPort[port];
  writeCached(kKxfDetectDirections, configurationCache,
              static_cast<uint16_t>(configurationCache & ~bit));
  setOutputBit(bit, true);
  uint16_t levels = 0;
  return readRegister(kKxfDetectLevels, levels) && (levels & bit) != 0;
}

void CombiDetectQMBKXF::drive(uint64_t port, bool level) {
  if (port > 1)
    return;
  std::lock_guard lock(mutex);
  const uint16_t bit = kKxfDetectPort[port];
  writeCached(kKxfDetectDirections, configurationCache,
              static_cast<uint16_t>(configurationCache | bit));
  setOutputBit(bit, level);
}

void CombiDetectQMBKXF::setBusLine(uint32_t line, bool on) {
  if (line > 1)
    return;
  std::lock_guard lock(mutex);
  setOutputBit(kKxfDetectBusLine[line], !on);
}

void CombiDetectQMBKXF::setClockLine(bool on) {
  std::lock_guard lock(mutex);
  setOutputBit(kKxfDetectAux, !on);
}

bool CombiDetectQMBKXF::getBusLine(uint32_t line) {
  if (line > 1)
    return false;
  std::lock_guard lock(mutex);
  return (outputCache & kKxfDetectBusLine[line]) != 0;
}

bool CombiDetectQMBKXF::readPortStatus(uint64_t port) {
  if (port > 1)
    return false;
  std::lock_guard lock(mutex);
  uint16_t levels = 0;
  return readRegister(kKxfDetectLevels, levels) && (levels & kKxfDetectStatus[port]) != 0;
}

uint16_t CombiDetectQMBKXF::readConfiguration() {
  std::lock_guard lock(mutex);
  uint16_t value = 0;
  return readRegister(kKxfDetectDirections, value) ? value : 0;
}

uint16_t CombiDetectQMBKXF::readOutput() {
  std::lock_guard lock(mutex);
  uint16_t value = 0;
  return readRegister(kKxfDetectLevels, value) ? value : 0;
}

void CombiDetectQMBKXF::writeConfiguration(uint16_t value) {
  std::lock_guard lock(mutex);
  writeCached(kKxfDetectDirections, configurationCache, value);
}

void CombiDetectQMBKXF::writeOutput(uint16_t value) {
  std::lock_guard lock(mutex);
  writeCached(kKxfDetectLevels, outputCache, value);
}

uint16_t CombiDetectQMBKXF::getOutputCache() {
  std::lock_guard lock(mutex);
  return outputCache;
}

uint16_t CombiDetectQMBKXF::getConfigurationCache() {
  std::lock_guard lock(mutex);
  return configurationCache;
}

}  // namespace Zorvan
