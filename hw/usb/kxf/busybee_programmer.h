#pragma once

#include "core/version.h"
#include "intel_hex_parser.h"
#include "usb/abstract_fx.h"
#include "usb/fx3/fx3.h"
#include "usb/kxf/c2_port.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Zorvan {

// Programs one BusyBee's flash over its C2 port: halt, device erase and
// block writes as the microcontroller family's flash procedure has them.
// Every step reports whether its packets, replies and status reads went
// through, and ends at the first that did not; a status wait that runs
// out does not count as a failure (a slow target still gets its data).
class BusyBeeProgrammer {
public:
  explicit BusyBeeProgrammer(std::unique_ptr<C2Port> port);

  bool writeRegister(uint8_t reg, uint8_t value);
  std::optional<uint8_t> readRegister(uint8_t reg);
  // A reset ahead of the read of register 0.
  std::optional<uint8_t> readDeviceId();
  bool halt();
  bool eraseDevice();
  // Nothing happens (and true) unless 1 <= count <= 256.
  bool writeBlock(uint16_t address, const uint8_t* bytes, uint32_t count);
  // Selects, reads the ids, halts, erases, writes the data records and the
  // identity byte, restarts the target and deselects. False when any step
  // failed; the steps after it are skipped, the deselect is not.
  bool program(const std::vector<IntelHexRecord>& records, uint16_t identityAddress,
               uint8_t identityByte, uint32_t index);
  bool identify();
  bool sendReset();
  bool sendStream(const uint8_t* stream, uint32_t length);
  bool sendFlashDataAddress();

  C2Port& getPort() { return *port; }
  uint8_t getDeviceId() const { return deviceId; }

private:
  bool writeData(uint8_t byte);
  bool flashCommand(uint8_t command);
  bool writeAndWait(uint8_t byte, uint32_t timeoutMicroseconds);
  bool flashResponse(uint32_t timeoutMicroseconds);

  std::unique_ptr<C2Port> port;
  uint8_t deviceId = 0;
};

// Pulses the C2 reset of each of the five BusyBees; false at the first
// select, packet or deselect that fails.
bool resetBusyBees(const std::shared_ptr<FX3>& controller);

// The version word at register 16 of the BusyBee at the I2C address; the
// bytes arrive as build, release, minor, major. Errors pass on.
Version readBusyBeeVersion(AbstractFX& controller, uint8_t address);

}  // namespace Zorvan
