#pragma once

#include "usb/abstract_fx.h"
#include "usb/combi_detect_qmb.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// The KXC family's combining-bus lines: a 16-bit I/O expander at I2C
// address 39 (register 0 the pin levels, 2 the output levels, 6 the
// configuration with a bit set for an input).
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
  CachedRegister configuration{configurationRegister};
  CachedRegister output{outputRegister};
};

}  // namespace Zorvan
