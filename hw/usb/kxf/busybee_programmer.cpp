/*
 * Programs a BusyBee over its C2 port by turning each step into short instruction streams, and
 * also resets the targets and reads their version over I2C. A full run goes through program, which
 * selects the target, identifies it, halts it, erases it, writes blocks and restarts it. The order
 * matters: identify stores the device id that halt branches on, and the erase and block commands
 * come after the halt. Flash work is a byte-wise dialogue in which each byte waits for the input
 * to be free and each command ends with a response read. Failures travel up as false through
 * short-circuited conditions.
 */
#include "usb/kxf/busybee_programmer.h"

#include "usb/usb_wait.h"

#include <chrono>

namespace Zorvan {
namespace {

constexpr uint8_t kC2DeviceId = 0x00;
constexpr uint8_t kC2RevisionId = 0x01;
constexpr uint8_t kC2FlashControl = 0x02;
constexpr uint8_t kC2FlashData = 0xB4;
constexpr uint8_t kC2EraseCommand = 0x03;
constexpr uint8_t kC2BlockWriteCommand = 0x07;
constexpr uint8_t kC2HaltExtraId = 0x30;
// Both timeouts are in microseconds and become 1 ms polling rounds in C2Port: 10000 gives 10
// rounds, 20000000 gives 20000.
constexpr uint32_t kC2StepTimeout = 10000;
constexpr uint32_t kC2EraseTimeout = 20000000;
constexpr uint8_t kBusyBeeVersionRegister = 16;
constexpr auto kC2HaltWait = std::chrono::milliseconds(20);

}  // namespace

BusyBeeProgrammer::BusyBeeProgrammer(std::unique_ptr<C2Port> c2) : port(std::move(c2)) {}

// The 0 after the data-write instruction is the length field, which holds the byte count less one,
// so exactly one value byte follows.
bool BusyBeeProgrammer::writeRegister(uint8_t reg, uint8_t value) {
  const uint8_t stream[] = {C2Port::instructionAddressWrite, reg, C2Port::instructionDataWrite, 0,
                            value};
  return port->send(stream, sizeof stream);
}

std::optional<uint8_t> BusyBeeProgrammer::readRegister(uint8_t reg) {
  const uint8_t stream[] = {C2Port::instructionAddressWrite, reg, C2Port::instructionDataRead, 0};
  uint8_t value = 0;
  if (!port->send(stream, sizeof stream) || !port->readReply(&value, 1, 100))
    return std::nullopt;
  return value;
}

// Putting the reset and the read in one stream leaves no room for another packet between them.
std::optional<uint8_t> BusyBeeProgrammer::readDeviceId() {
  const uint8_t stream[] = {C2Port::instructionReset, C2Port::instructionAddressWrite, kC2DeviceId,
                            C2Port::instructionDataRead, 0};
  uint8_t value = 0;
  if (!port->send(stream, sizeof stream) || !port->readReply(&value, 1, 100))
    return std::nullopt;
  return value;
}

// Needs the deviceId that identify stored; with its initial 0 the extra writes for id 0x30 would
// be skipped. The register address is sent once and the three data writes that follow all go to
// it. The wait runs even after a failed send, which is reported only afterwards.
bool BusyBeeProgrammer::halt() {
  const uint8_t stream[] = {C2Port::instructionReset,
                            C2Port::instructionAddressWrite, kC2FlashControl,
                            C2Port::instructionDataWrite, 0, 0x02,
                            C2Port::instructionDataWrite, 0, 0x04,
                            C2Port::instructionDataWrite, 0, 0x01};
  const bool sent = port->send(stream, sizeof stream);
  usbWait(kC2HaltWait);
  if (!sent || deviceId != kC2HaltExtraId)
    return sent;
  if (!writeRegister(0xFF, 0x80))
    return false;
  usbWait(kC2HaltWait);
  return writeRegister(0xEF, 0x02) && writeRegister(0xA9, 0x00);
}

bool BusyBeeProgrammer::writeData(uint8_t byte) { return port->dataWrite(&byte, 1); }

bool BusyBeeProgrammer::sendFlashDataAddress() {
  const uint8_t stream[] = {C2Port::instructionAddressWrite, kC2FlashData};
  return port->send(stream, sizeof stream);
}

// The flash engine's answer to a command; its value is not examined.
bool BusyBeeProgrammer::flashResponse(uint32_t timeoutMicroseconds) {
  uint8_t response = 0;
  return port->waitOutReady(timeoutMicroseconds) && port->dataRead(&response, 1);
}

// Returns once the target has taken the byte, so the next one does not overrun it; a wait that
// times out still gives true.
bool BusyBeeProgrammer::writeAndWait(uint8_t byte, uint32_t timeoutMicroseconds) {
  return writeData(byte) && port->waitInBusy(timeoutMicroseconds);
}

// The address must point at the flash data register before the command byte goes out, and it stays
// there for the bytes that callers send next with writeAndWait.
bool BusyBeeProgrammer::flashCommand(uint8_t command) {
  return sendFlashDataAddress() && writeAndWait(command, kC2StepTimeout) &&
         flashResponse(kC2StepTimeout);
}

// After the command is answered, the three bytes 0xDE, 0xAD, 0xA5 must follow in this order. The
// erase may start only with the last of them, so that wait and the final response get the long
// timeout.
bool BusyBeeProgrammer::eraseDevice() {
  return flashCommand(kC2EraseCommand) && writeAndWait(0xDE, kC2StepTimeout) &&
         writeAndWait(0xAD, kC2StepTimeout) && writeAndWait(0xA5, kC2EraseTimeout) &&
         flashResponse(kC2EraseTimeout);
}

bool BusyBeeProgrammer::writeBlock(uint16_t address, const uint8_t* bytes, uint32_t count) {
  if (count < 1 || count > 256)
    return true;
  if (!flashCommand(kC2BlockWriteCommand))
    return false;
  // The address goes high byte first and the count is cut to one byte: address 0x1A00 with 256
  // bytes gives 0x1A, 0x00, 0x00, so a count byte of 0 stands for 256.
  const uint8_t header[3] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                             static_cast<uint8_t>(count)};
  for (uint8_t byte : header)
    if (!writeAndWait(byte, kC2StepTimeout))
      return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!writeAndWait(bytes[i], kC2StepTimeout))
      return false;
  return flashResponse(kC2StepTimeout);
}

// The id from the read with reset is replaced by the one from a plain read. The revision is only a
// check that the target still answers; its value is dropped.
bool BusyBeeProgrammer::identify() {
  const auto first = readDeviceId();
  if (!first)
    return false;
  deviceId = *first;
  const auto id = readRegister(kC2DeviceId);
  if (!id)
    return false;
  deviceId = *id;
  return readRegister(kC2RevisionId).has_value();
}

bool BusyBeeProgrammer::sendReset() {
  const uint8_t reset = C2Port::instructionReset;
  return port->send(&reset, 1);
}

bool BusyBeeProgrammer::sendStream(const uint8_t* stream, uint32_t length) {
  return port->send(stream, length);
}

bool BusyBeeProgrammer::program(const std::vector<IntelHexRecord>& records,
                                uint16_t identityAddress, uint8_t identityByte, uint32_t index) {
  // A step that failed leaves a target that cannot be programmed: the
  // rest is skipped, and the target is still let go.
  bool ok = port->select(index) && identify() && halt() && eraseDevice();
  for (const auto& record : records) {
    if (!ok)
      break;
    if (record.type == 0)
      ok = writeBlock(record.address, record.data.data(),
                      static_cast<uint32_t>(record.data.size()));
  }
  // The identity byte goes in after all data records, so a run that stopped early does not write
  // it.
  ok = ok && writeBlock(identityAddress, &identityByte, 1) && sendReset();
  // The deselect stands left of the && so that it runs even when ok is already false.
  return port->deselect() && ok;
}

bool resetBusyBees(const std::shared_ptr<FX3>& controller) {
  C2Port port(controller);
  const uint8_t reset = C2Port::instructionReset;
  for (uint32_t index = 1; index <= 5; ++index) {
    if (!port.select(index) || !port.send(&reset, 1) || !port.deselect())
      return false;
  }
  usbWait(std::chrono::milliseconds(1));
  return true;
}

// The highest byte is the major number: a word of 0x01020304 gives version 1.2.3.4.
Version readBusyBeeVersion(AbstractFX& controller, uint8_t address) {
  const uint32_t v = controller.i2cReadRegisterU32(address, kBusyBeeVersionRegister);
  return Version(static_cast<uint16_t>(v >> 24), static_cast<uint16_t>((v >> 16) & 0xFF),
                 static_cast<uint16_t>((v >> 8) & 0xFF), static_cast<uint16_t>(v & 0xFF));
}

}  // namespace Zorvan
