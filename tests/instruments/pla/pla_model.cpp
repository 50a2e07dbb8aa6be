/*
 * Sets up the firmware base with this instrument's registers, I2C device and two commands, and
 * logs what the host sends to them. Front end commands are decoded into groups and may be refused
 * on request; memory reads are answered with samples computed from their address. One mutex guards
 * the logs and the refusal count, while the trigger status is atomic and needs no lock.
 */
#include "instruments/pla/pla_model.h"

namespace Zorvan::Test::Instruments {

namespace {

constexpr uint8_t kReplyEndpointPla = 0x81;
constexpr uint8_t kSampleEndpointPla = 0x86;
constexpr size_t kFrontEndCommandSize = 25;
constexpr size_t kFrontEndReplySize = 8;

// Bytes beyond the end count as zero, so a short block decodes without reading outside it. The
// bytes 34 12 give 0x1234.
uint32_t littleEndianAt(const std::vector<uint8_t>& b, size_t offset, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | (offset + i < b.size() ? b[offset + i] : 0);
  return value;
}

}  // namespace

PlaModel::PlaModel(uint16_t usbProductId, const std::vector<uint8_t>& eeprom)
    : Fx2FirmwareModel(ZORVAN_USB_VENDOR_ID, usbProductId) {
  setFirmwareVersion(2, 2, 39, 0);
  setEeprom(eeprom);
  setRegisterHook(1, {.read = [](uint8_t length) {
                        std::vector<uint8_t> bytes{static_cast<uint8_t>(fpgaVersion),
                                                   static_cast<uint8_t>(fpgaVersion >> 8)};
                        // Cuts or pads with zeros to the length asked for.
                        bytes.resize(length);
                        return bytes;
                      },
                      .write = {}});
  setRegisterHook(4, {.read = [this](uint8_t length) {
                        std::vector<uint8_t> bytes(length, 0);
                        if (length > 0)
                          bytes[0] = m_triggerStatus.load();
                        return bytes;
                      },
                      .write = {}});
  attachI2C(frontEndDevice,
            {.write =
               [this](const std::vector<uint8_t>& data, bool) {
                 std::lock_guard lock(m_plaMutex);
                 m_i2cWrites.push_back(data);
                 return uint8_t{0};
               },
             .read = {}});
  setCommand('$', [this](const std::vector<uint8_t>& block) { return frontEndCommand(block); });
  setCommand(0x03, [this](const std::vector<uint8_t>& block) { return readMemory(block); });
  MeasurementScript script;
  script.triggerAddressRegister = triggerAddressRegister;
  setMeasurementScript(script);
}

uint8_t PlaModel::reverseBits(uint8_t value) {
  uint8_t reversed = 0;
  // Takes bits from the lowest up and shifts each in from the right, so the first ends highest:
  // 0x01 becomes 0x80.
  for (int bit = 0; bit < 8; ++bit)
    reversed = static_cast<uint8_t>(reversed << 1 | ((value >> bit) & 1));
  return reversed;
}

Fx2FirmwareModel::Answers PlaModel::frontEndCommand(const std::vector<uint8_t>& block) {
  FrontEndCommand command;
  command.wellFormed = block.size() == kFrontEndCommandSize;
  // Groups start at bytes 1, 5, 9 and so on, six of them in a block of 25. A malformed block is
  // still decoded and logged, but one bad group marks the whole command.
  for (size_t at = 1; at + 4 <= block.size(); at += 4) {
    command.wellFormed = command.wellFormed && block[at] == 4 && block[at + 1] == 2;
    command.groups.push_back({block[at + 2], reverseBits(block[at + 3])});
  }
  uint8_t result = 0;
  {
    std::lock_guard lock(m_plaMutex);
    m_commands.push_back(command);
    // A positive count falls by one per command, a negative one stays and refuses until it is
    // changed. Malformed commands use up the count as well.
    if (m_refusals != 0) {
      result = 1;
      if (m_refusals > 0)
        --m_refusals;
    }
  }
  std::vector<uint8_t> reply(kFrontEndReplySize, 0);
  reply[0] = '$';
  reply[1] = command.wellFormed ? result : 1;
  return {{kReplyEndpointPla, reply}};
}

Fx2FirmwareModel::Answers PlaModel::readMemory(const std::vector<uint8_t>& block) {
  const uint32_t start = littleEndianAt(block, 2, 4);
  const uint32_t count = littleEndianAt(block, 6, 4);
  const uint8_t width = block.size() > 10 ? block[10] : 1;
  // The product is formed in 64 bits, as two 32-bit factors could overflow.
  const uint64_t bytes = uint64_t{count} * width;
  {
    std::lock_guard lock(m_plaMutex);
    m_reads.push_back(static_cast<uint32_t>(bytes));
  }
  // The memory is read as bytes: sample k of the read sits at byte 2k.
  std::vector<uint8_t> data(bytes);
  // The sample index moves on every two bytes whatever the width: from start 100, bytes 0 and 1
  // are sample 100 and byte 3 is the high half of 101.
  for (uint64_t i = 0; i < bytes; ++i) {
    const uint16_t sample = memorySample(static_cast<uint32_t>(start + i / 2));
    data[i] = static_cast<uint8_t>(i % 2 == 0 ? sample : sample >> 8);
  }
  return {{kSampleEndpointPla, std::move(data)}, {kReplyEndpointPla, {0x03, 0}}};
}

void PlaModel::refuseFrontEnd(int count) {
  std::lock_guard lock(m_plaMutex);
  m_refusals = count;
}

void PlaModel::setTriggerStatus(uint8_t status) { m_triggerStatus = status; }

std::vector<std::vector<uint8_t>> PlaModel::frontEndWrites() const {
  std::lock_guard lock(m_plaMutex);
  return m_i2cWrites;
}

std::vector<PlaModel::FrontEndCommand> PlaModel::frontEndCommands() const {
  std::lock_guard lock(m_plaMutex);
  return m_commands;
}

std::vector<uint32_t> PlaModel::memoryReads() const {
  std::lock_guard lock(m_plaMutex);
  return m_reads;
}

void PlaModel::clearLogs() {
  // Leaves the refusal count and the trigger status as they are.
  std::lock_guard lock(m_plaMutex);
  m_i2cWrites.clear();
  m_commands.clear();
  m_reads.clear();
}

}  // namespace Zorvan::Test::Instruments
