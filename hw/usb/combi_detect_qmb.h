#pragma once

#include "devices/abstract_combi_detect.h"
#include "usb/abstract_fx.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace Zorvan {

// The combining-bus detector of the USB scope families that reach the bus
// through a chip of 16-bit registers on their controller's I2C bus; each
// family derives its own pin layout.
//
// A cached register holds the last value written successfully, or the value
// read at construction. A write that would not change it is skipped, and a
// write that fails leaves the cache as it was, so the same request retries.
// The settings code, the combiner and object io may use one detector from
// different threads, so every operation holds the detector's lock whole.
class CombiDetectQMB : public AbstractCombiDetect {
protected:
  struct CachedRegister {
    uint8_t number;
    uint16_t cache = 0;
  };

  CombiDetectQMB(std::shared_ptr<AbstractFX> controller, uint8_t address);

  // The caller holds mutex. I2C failures (any std::exception) are swallowed.
  bool readRegisterLocked(uint8_t reg, uint16_t& value);
  uint16_t readRegisterOrZeroLocked(uint8_t reg);
  void writeCachedLocked(CachedRegister& reg, uint16_t value);
  void setBitsLocked(CachedRegister& reg, uint16_t bits, bool set);
  // Whether the register reads with any of the bits set; false when the
  // read fails.
  bool readBitsLocked(uint8_t reg, uint16_t bits);

  const std::shared_ptr<AbstractFX> controller;
  const uint8_t address;
  std::mutex mutex;
};

}  // namespace Zorvan
