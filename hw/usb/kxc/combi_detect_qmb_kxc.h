#pragma once

#include "usb/abstract_fx.h"
#include "usb/combi_detect_qmb.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace Zorvan {

// The KXC family's combining-bus lines: a 16-bit I/O expander at I2C
// address 39. Both register caches hold the last value written successfully
// (or read at construction), and a write that would not change a register is
// skipped. The settings code and the object-io codes drive the detector from
// different threads, so every operation holds the detector's own lock.
class CombiDetectQMBKXC : public CombiDetectQMB {
public:
  static constexpr uint8_t expanderAddress = 39;
  static constexpr uint8_t inputRegister = 0;
  static constexpr uint8_t outputRegister = 2;
  static constexpr uint8_t polarityRegister = 4;
  static constexpr uint8_t configurationRegister = 6;

  // An I2C failure reading the two caches or clearing the polarity register
  // leaves the constructor; failures setting the pins up are ignored.
  explicit CombiDetectQMBKXC(std::shared_ptr<AbstractFX> controller);

  bool isEnabled() override;
  bool sense(uint64_t port) override;
  void setEnabled(bool enabled) override;
  void drive(uint64_t port, bool level) override;

  // Lines 0..2; other lines are ignored. Active low: on drives the line low.
  void setBusLine(uint32_t line, bool on);
  bool getBusLine(uint32_t line);
  void setClockLine(bool on);
  void setMasterLine(bool on);
  bool isClockLineActive();
  bool isMasterLineActive();
  // The port's status pin; false for another port or when the read fails.
  bool readPortStatus(uint64_t port);
  // The pin levels; 0 when the read fails.
  uint16_t readInput();
  void writeConfiguration(uint16_t value);
  void writeOutput(uint16_t value);

  uint16_t getConfigurationCache();
  uint16_t getOutputCache();

private:
  // The caller holds m_mutex; I2C failures are swallowed.
  void writeCachedLocked(uint8_t reg, uint16_t& cache, uint16_t value);
  void setOutputBitsLocked(uint16_t bits, bool set);
  bool readInputLocked(uint16_t& value);

  std::shared_ptr<AbstractFX> m_controller;
  uint16_t m_configurationCache = 0;
  uint16_t m_outputCache = 0;
  std::mutex m_mutex;
};

}  // namespace Zorvan
