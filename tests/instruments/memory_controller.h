#pragma once

#include "usb/abstract_fx.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Zorvan::Test {

// A controller that is only an EEPROM held in memory: it records every read
// and write and can be made to fail. Everything but the EEPROM throws.
class MemoryController : public AbstractFX {
public:
  struct Access {
    bool write;
    uint32_t address;
    uint32_t length;
    bool operator==(const Access&) const = default;
  };

  MemoryController(uint32_t eepromSize, ControllerFamily family);

  bool readEeprom(uint32_t address, void* buffer, uint32_t length) override;
  bool writeEeprom(uint32_t address, const void* data, uint32_t length) override;
  ControllerFamily family() const override { return m_family; }

  void upload(const uint8_t*, uint32_t) override;
  void readRegister(uint16_t, void*, uint32_t) override;
  void writeRegister(uint16_t, const void*, uint32_t) override;
  void i2cRead(uint8_t, void*, uint32_t, bool) override;
  void i2cWrite(uint8_t, const void*, uint32_t, bool) override;

  std::vector<uint8_t> eeprom;
  std::vector<Access> accesses;
  // A read that covers this address fails.
  std::optional<uint32_t> failReadAt;
  bool failWrites = false;
  // The next write stores this address with its bits inverted.
  std::optional<uint32_t> corruptWriteAt;

private:
  ControllerFamily m_family;
};

}  // namespace Zorvan::Test
