#pragma once

#include "usb/abstract_fx.h"
#include "usb/combi_detect_qmb.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// The KXF's combining-bus pins on its main microcontroller at I2C 52:
// register 22 drives and senses the levels, register 24 sets which pins
// drive (bit set).
class CombiDetectQMBKXF : public CombiDetectQMB {
public:
  static constexpr uint8_t device = 52;
  static constexpr uint8_t levelRegister = 22;
  static constexpr uint8_t directionRegister = 24;

  // Never throws for a chip that does not answer: its caches stay 0.
  explicit CombiDetectQMBKXF(std::shared_ptr<AbstractFX> controller);

  bool isEnabled() override;
  bool sense(uint64_t port) override;
  void setEnabled(bool enabled) override;
  void drive(uint64_t port, bool level) override;

  // Lines 0 and 1; other lines are ignored. Active low.
  void setBusLine(uint32_t line, bool on);
  // The auxiliary line (bit 0x800), active low.
  void setClockLine(bool on);
  bool getBusLine(uint32_t line);
  bool readPortStatus(uint64_t port);
  uint16_t readConfiguration();
  uint16_t readOutput();
  void writeConfiguration(uint16_t value);
  void writeOutput(uint16_t value);

  uint16_t getOutputCache();
  uint16_t getConfigurationCache();

private:
  CachedRegister output{levelRegister};
  CachedRegister configuration{directionRegister};
};

}  // namespace Zorvan
