#include "usb/kxc/combi_detect_qmb_kxc.h"

#include <exception>
#include <utility>

namespace Zorvan {
namespace {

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

CombiDetectQMBKXC::CombiDetectQMBKXC(std::shared_ptr<AbstractFX> controller)
    : m_controller(std::move(controller)) {
  m_configurationCache = m_controller->i2cReadRegisterU16(expanderAddress, configurationRegister);
  m_outputCache = m_controller->i2cReadRegisterU16(expanderAddress, outputRegister);
  m_controller->i2cWriteRegisterU16(expanderAddress, polarityRegister, 0);
  std::lock_guard lock(m_mutex);
  writeCachedLocked(configurationRegister, m_configurationCache,
                    static_cast<uint16_t>((m_configurationCache & kConfigurationKeepKXC) |
                                          kConfigurationSetKXC));
  writeCachedLocked(outputRegister, m_outputCache, kInitialOutputKXC);
}

void CombiDetectQMBKXC::writeCachedLocked(uint8_t reg, uint16_t& cache, uint16_t value) {
  if (value == cache)
    return;
  try {
    m_controller->i2cWriteRegisterU16(expanderAddress, reg, value);
    cache = value;
  } catch (const std::exception&) {
    // The cache keeps the old value, so the same request retries.
  }
}

void CombiDetectQMBKXC::setOutputBitsLocked(uint16_t bits, bool set) {
  const uint16_t value =
    set ? static_cast<uint16_t>(m_outputCache | bits) : static_cast<uint16_t>(m_outputCache & ~bits);
  writeCachedLocked(outputRegister, m_outputCache, value);
}

bool CombiDetectQMBKXC::readInputLocked(uint16_t& value) {
  try {
    value = m_controller->i2cReadRegisterU16(expanderAddress, inputRegister);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CombiDetectQMBKXC::isEnabled() {
  std::lock_guard lock(m_mutex);
  return (m_outputCache & kEnableBitsKXC) == kEnableBitsKXC;
}

bool CombiDetectQMBKXC::sense(uint64_t port) {
  if (port > 1)
    return false;
  std::lock_guard lock(m_mutex);
  const uint16_t pin = kPortPinsKXC[port];
  writeCachedLocked(configurationRegister, m_configurationCache,
                    static_cast<uint16_t>(m_configurationCache | pin));
  uint16_t input = 0;
  return readInputLocked(input) && (input & pin) != 0;
}

void CombiDetectQMBKXC::setEnabled(bool enabled) {
  std::lock_guard lock(m_mutex);
  setOutputBitsLocked(kEnableBitsKXC, enabled);
}

void CombiDetectQMBKXC::drive(uint64_t port, bool level) {
  if (port > 1)
    return;
  std::lock_guard lock(m_mutex);
  const uint16_t pin = kPortPinsKXC[port];
  writeCachedLocked(configurationRegister, m_configurationCache,
                    static_cast<uint16_t>(m_configurationCache & ~pin));
  setOutputBitsLocked(pin, level);
}

void CombiDetectQMBKXC::setBusLine(uint32_t line, bool on) {
  if (line > 2)
    return;
  std::lock_guard lock(m_mutex);
  setOutputBitsLocked(kBusLinesKXC[line], !on);
}

bool CombiDetectQMBKXC::getBusLine(uint32_t line) {
  if (line > 2)
    return false;
  std::lock_guard lock(m_mutex);
  return (m_outputCache & kBusLinesKXC[line]) != 0;
}

void CombiDetectQMBKXC::setClockLine(bool on) {
  std::lock_guard lock(m_mutex);
  setOutputBitsLocked(kClockLineKXC, !on);
}

void CombiDetectQMBKXC::setMasterLine(bool on) {
  std::lock_guard lock(m_mutex);
  setOutputBitsLocked(kMasterLineKXC, !on);
}

bool CombiDetectQMBKXC::isClockLineActive() {
  std::lock_guard lock(m_mutex);
  return (m_outputCache & kClockLineKXC) == 0;
}

bool CombiDetectQMBKXC::isMasterLineActive() {
  std::lock_guard lock(m_mutex);
  return (m_outputCache & kMasterLineKXC) == 0;
}

bool CombiDetectQMBKXC::readPortStatus(uint64_t port) {
  if (port > 1)
    return false;
  std::lock_guard lock(m_mutex);
  uint16_t input = 0;
  return readInputLocked(input) && (input & kPortStatusPinsKXC[port]) != 0;
}

uint16_t CombiDetectQMBKXC::readInput() {
  std::lock_guard lock(m_mutex);
  uint16_t input = 0;
  return readInputLocked(input) ? input : 0;
}

void CombiDetectQMBKXC::writeConfiguration(uint16_t value) {
  std::lock_guard lock(m_mutex);
  writeCachedLocked(configurationRegister, m_configurationCache, value);
}

void CombiDetectQMBKXC::writeOutput(uint16_t value) {
  std::lock_guard lock(m_mutex);
  writeCachedLocked(outputRegister, m_outputCache, value);
}

uint16_t CombiDetectQMBKXC::getConfigurationCache() {
  std::lock_guard lock(m_mutex);
  return m_configurationCache;
}

uint16_t CombiDetectQMBKXC::getOutputCache() {
  std::lock_guard lock(m_mutex);
  return m_outputCache;
}

}  // namespace Zorvan
