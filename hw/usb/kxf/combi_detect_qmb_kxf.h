#pragma once

#include "usb/abstract_fx.h"
#include "usb/combi_detect_qmb.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace Zorvan {

// The KXF's combining-bus chip at I2C 52: register 22 drives and senses
// the levels, register 24 sets which pins drive. Every write goes out only
// when it changes the cached register, and the cache follows only a write
// that went through. One lock makes each operation whole: start, the
// combine-mode setter and object io may use the detector from different
// threads.
class CombiDetectQMBKXF : public CombiDetectQMB {
public:
  static constexpr uint8_t device = 52;

  // Never throws for a chip that does not answer: its caches stay 0.
  explicit CombiDetectQMBKXF(std::shared_ptr<AbstractFX> controller);

  bool isEnabled() override;
  bool sense(uint64_t port) override;
  void setEnabled(bool enabled) override;
  void drive(uint64_t port, bool level) override;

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
  bool readRegister(uint8_t reg, uint16_t& value);
  void writeCached(uint8_t reg, uint16_t& cache, uint16_t value);
  void setOutputBit(uint16_t bit, bool set);

  std::shared_ptr<AbstractFX> controller;
  uint16_t outputCache = 0;
  uint16_t configurationCache = 0;
  std::mutex mutex;
};

}  // namespace Zorvan
