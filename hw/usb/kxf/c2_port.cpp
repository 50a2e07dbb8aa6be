/*
 * Carries C2 instruction streams to one selected microcontroller and fetches the replies byte by
 * byte through FPGA registers. Callers select a target first, then send a stream, and call
 * readReply only if that stream asks for data. The status waits are built from the same send and
 * reply pair. Exceptions from register accesses are turned into false here, so callers need only
 * check results.
 */
#include "usb/kxf/c2_port.h"

#include "usb/usb_wait.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

namespace Zorvan {
namespace {

constexpr uint16_t kC2SelectRegister = 3;
constexpr uint16_t kC2ReplyStateRegister = 20;
constexpr uint16_t kC2ReplyRegister = 21;
constexpr uint8_t kC2NoReplyWaiting = 0x01;
constexpr int kC2ReplyPolls = 100;
constexpr uint32_t kC2ReplyDelay = 100;
constexpr uint32_t kC2MaxTries = 1000000;
constexpr uint32_t kC2PacketHeader = 8;

}  // namespace

C2Port::C2Port(std::shared_ptr<FX3> fx3) : controller(std::move(fx3)) {}

bool C2Port::send(const uint8_t* stream, uint32_t length) {
  if (length > maxStream)
    return false;
  // The packet is zero-filled, so header bytes not set below and the padding up to the packet size
  // go out as 0. The 247-byte limit keeps stream and 8-byte header within 255 and lets the length
  // fit its one byte.
  std::vector<uint8_t> packet(FX3::commandPacketSize(length + kC2PacketHeader), 0);
  packet[0] = 0x66;
  packet[1] = 4;
  packet[2] = static_cast<uint8_t>(length);
  packet[3] = 20;
  packet[4] = 0x40;
  if (length != 0)
    std::memcpy(packet.data() + kC2PacketHeader, stream, length);
  return controller->writeBulkLocked(packet.data(), static_cast<uint32_t>(packet.size()));
}

// With a delay of 100 µs a missing byte is given up after at least 10 ms. On false, out may
// already hold the earlier bytes; a count of 0 reads nothing and gives true.
bool C2Port::readReply(uint8_t* out, uint32_t count, uint32_t delayMicroseconds) {
  try {
    for (uint32_t i = 0; i < count; ++i) {
      bool waiting = true;
      for (int poll = 0; poll < kC2ReplyPolls && waiting; ++poll) {
        if (delayMicroseconds != 0)
          usbWait(std::chrono::microseconds(delayMicroseconds));
        waiting = (controller->readRegisterU8(kC2ReplyStateRegister) & kC2NoReplyWaiting) != 0;
      }
      if (waiting)
        return false;
      out[i] = controller->readRegisterU8(kC2ReplyRegister);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool C2Port::select(uint32_t index) {
  if (index < 1 || index > 5)
    return false;
  try {
    // One bit per target: index 3 writes 0x04. The range check above also keeps the shift from
    // going negative.
    controller->writeRegisterU8(kC2SelectRegister, static_cast<uint8_t>(1u << (index - 1)));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool C2Port::deselect() {
  try {
    controller->writeRegisterU8(kC2SelectRegister, 0);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<uint8_t> C2Port::readStatus() {
  const uint8_t instruction = instructionAddressRead;
  uint8_t status = 0;
  if (!send(&instruction, 1) || !readReply(&status, 1, kC2ReplyDelay))
    return std::nullopt;
  return status;
}

bool C2Port::dataRead(uint8_t* out, uint32_t n) {
  if (n < 1 || n > 4)
    return false;
  const uint8_t stream[2] = {instructionDataRead, static_cast<uint8_t>(n - 1)};
  return send(stream, 2) && readReply(out, n, kC2ReplyDelay);
}

// The limit of 4 matches the six-byte buffer: two instruction bytes and the data. The length byte
// is n - 1, so 4 bytes are announced as 3.
bool C2Port::dataWrite(const uint8_t* bytes, uint32_t n) {
  if (n < 1 || n > 4)
    return false;
  uint8_t stream[6] = {instructionDataWrite, static_cast<uint8_t>(n - 1)};
  std::memcpy(stream + 2, bytes, n);
  return send(stream, 2 + n);
}

// One read comes before the first wait, then up to one per try: 10000 µs gives 10 tries, anything
// below 1000 µs gives 1. Time spent in the reads is not counted, so the real wait can be longer.
bool C2Port::waitForStatus(uint8_t bit, bool wantSet, uint32_t timeoutMicroseconds) {
  uint32_t tries = timeoutMicroseconds >= 1000 ? timeoutMicroseconds / 1000 : 1;
  tries = tries > kC2MaxTries ? kC2MaxTries : tries;
  auto status = readStatus();
  while (status && ((*status & bit) != 0) != wantSet && tries > 0) {
    --tries;
    usbWait(std::chrono::milliseconds(1));
    status = readStatus();
  }
  return status.has_value();
}

bool C2Port::waitInBusy(uint32_t timeoutMicroseconds) {
  return waitForStatus(statusInBusy, false, timeoutMicroseconds);
}

bool C2Port::waitOutReady(uint32_t timeoutMicroseconds) {
  return waitForStatus(statusOutReady, true, timeoutMicroseconds);
}

}  // namespace Zorvan
