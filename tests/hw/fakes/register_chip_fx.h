#pragma once

#include "usb/abstract_fx.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Zorvan::Test {

// A controller without a device whose I2C bus holds one chip of 16-bit
// little-endian registers, as the combining-bus detectors reach theirs.
// One register shows the pin levels: a pin that drives reads its output
// level, an input reads what the outside gives it. Every register access is
// written to a transcript: "w <reg> <value>" and "r <reg> <value>" in hex,
// "nak" in place of a value that failed.
class RegisterChipFX : public AbstractFX {
public:
  struct Layout {
    uint8_t address;
    uint8_t pinRegister;
    uint8_t outputRegister;
    uint8_t directionRegister;
    // KXC: a set configuration bit makes the pin an input; KXF: a set
    // direction bit makes it drive.
    bool directionBitIsInput;
  };

  explicit RegisterChipFX(Layout layout);

  void i2cRead(uint8_t device, void* buffer, uint32_t length, bool stop) override;
  void i2cWrite(uint8_t device, const void* data, uint32_t length, bool stop) override;
  void upload(const uint8_t*, uint32_t) override {}
  void readRegister(uint16_t, void*, uint32_t) override {}
  void writeRegister(uint16_t, const void*, uint32_t) override {}
  bool readEeprom(uint32_t, void*, uint32_t) override { return false; }
  bool writeEeprom(uint32_t, const void*, uint32_t) override { return false; }

  void setRegister(uint8_t reg, uint16_t value);
  uint16_t getRegister(uint8_t reg) const;
  void setPins(uint16_t levels);
  // The n-th register write from now (0 first) is not acknowledged.
  void failWrite(size_t n);
  void failReads(uint8_t reg, bool fail);
  // No transaction is acknowledged.
  void setSilent(bool silent);

  std::vector<std::string> takeTranscript();

private:
  uint16_t readValueLocked(uint8_t reg) const;
  [[noreturn]] void noAcknowledge(std::string line);

  const Layout layout;
  mutable std::mutex chipMutex;
  std::map<uint8_t, uint16_t> registers;
  uint16_t pins = 0;
  uint8_t pointer = 0;
  size_t writesSeen = 0;
  std::optional<size_t> failingWrite;
  std::set<uint8_t> unreadable;
  bool silent = false;
  std::vector<std::string> transcript;
};

}  // namespace Zorvan::Test
