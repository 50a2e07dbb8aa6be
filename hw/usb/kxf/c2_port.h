#pragma once

#include "usb/fx3/fx3.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace Zorvan {

// The C2 debug interface of the BusyBee microcontrollers as the KXF's FPGA
// drives it: instruction streams go out as raw packets through the
// controller, FPGA register 3 routes them to one target, registers 20 and
// 21 hand the reply bytes back.
class C2Port {
public:
  static constexpr uint32_t maxStream = 247;
  static constexpr uint8_t instructionDataRead = 0x00;
  static constexpr uint8_t instructionDataWrite = 0x01;
  static constexpr uint8_t instructionAddressRead = 0x02;
  static constexpr uint8_t instructionAddressWrite = 0x03;
  static constexpr uint8_t instructionReset = 0x04;
  static constexpr uint8_t statusOutReady = 0x01;
  static constexpr uint8_t statusInBusy = 0x02;

  explicit C2Port(std::shared_ptr<FX3> controller);

  // One raw packet; false for a stream above 247 bytes or a failed send.
  bool send(const uint8_t* stream, uint32_t length);
  // Each byte: up to 100 polls of register 20, each after delay µs, then
  // register 21. False when a byte never came or a read failed.
  bool readReply(uint8_t* out, uint32_t count, uint32_t delayMicroseconds);
  // Targets 1 to 5.
  bool select(uint32_t index);
  bool deselect();
  // Nothing when the request or its reply failed.
  std::optional<uint8_t> readStatus();
  bool dataRead(uint8_t* out, uint32_t n);
  bool dataWrite(const uint8_t* bytes, uint32_t n);
  // Poll the status each 1 ms until the bit is as wanted or the time is
  // up; running out is not a failure (a slow target still gets its data),
  // a status that could not be read is.
  bool waitInBusy(uint32_t timeoutMicroseconds);
  bool waitOutReady(uint32_t timeoutMicroseconds);

private:
  bool waitForStatus(uint8_t bit, bool wantSet, uint32_t timeoutMicroseconds);

  std::shared_ptr<FX3> controller;
};

}  // namespace Zorvan
