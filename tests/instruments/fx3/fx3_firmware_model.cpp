/*
 * Simulates a USB instrument's firmware for tests. Vendor control requests handle version, EEPROM,
 * I2C and the bitstream upload, while packets on endpoint 0x01 carry either bitstream data or
 * register commands. Both paths work on the same state under m_mutex, and the port is called only
 * after the lock is released. An upload must go in order: 0xB4 announces the length, 0xB3 is
 * polled until it answers 0x02, the data follows on 0x01, and 0xB5 checks it. Tests steer faults
 * and delays through the setters and read the outcome through the getters.
 */
#include "instruments/fx3/fx3_firmware_model.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace Zorvan::Test::Instruments {
namespace {

constexpr uint8_t kFx3ModelVendorOut = 0x40;
constexpr uint8_t kFx3ModelVendorIn = 0xC0;
constexpr uint8_t kFx3ModelReply = 0x81;
constexpr uint8_t kFx3ModelEvents = 0x82;
constexpr size_t kFx3ModelBitstreamHeader = 16;

const UsbSim::Reply g_fx3ModelStall{.status = -EPIPE, .data = {}, .accepted = {}};

// Reads a little-endian number, taking bytes past the end as zero, so a short or empty block needs
// no check by the caller. The bytes 10 27 read as four give 0x2710, which is 10000.
uint32_t fx3ModelLE(const std::vector<uint8_t>& b, size_t offset, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | (offset + i < b.size() ? b[offset + i] : 0);
  return value;
}

std::vector<uint8_t> fx3ModelLE32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

}  // namespace

Fx3FirmwareModel::Fx3FirmwareModel(uint16_t vendorId, uint16_t productId)
    : m_description{.vendorId = vendorId,
                    .productId = productId,
                    .bcdUSB = 0x0300,
                    .bcdDevice = 0,
                    .deviceClass = 0,
                    .endpoints = {{.address = 0x01, .maxPacketSize = 1024},
                                  {.address = 0x81, .maxPacketSize = 1024},
                                  {.address = 0x82, .maxPacketSize = 1024}}} {}

// Decides the reply under the lock but swaps the device after releasing it, because replaceWith
// calls into the port. With no successor set, reenumerate stays null and the device remains.
UsbSim::Reply Fx3FirmwareModel::control(const UsbSim::ControlSetup& setup,
                                        const std::vector<uint8_t>& out) {
  std::shared_ptr<UsbSim::UsbFunction> reenumerate;
  UsbSim::Reply reply;
  {
    std::lock_guard lock(m_mutex);
    reply = controlLocked(setup, out, reenumerate);
  }
  if (reenumerate != nullptr) {
    if (auto* port = m_port.load())
      port->replaceWith(reenumerate);
  }
  return reply;
}

// The caller holds m_mutex. A successor device is handed back through reenumerate instead of being
// attached here.
UsbSim::Reply Fx3FirmwareModel::controlLocked(const UsbSim::ControlSetup& setup,
                                              const std::vector<uint8_t>& out,
                                              std::shared_ptr<UsbSim::UsbFunction>& reenumerate) {
  const bool in = setup.requestType == kFx3ModelVendorIn;
  if (!in && setup.requestType != kFx3ModelVendorOut)
    return g_fx3ModelStall;
  const bool eepromWrite = !in && setup.request == 0xB6;
  // Kept from the previous vendor request, so a 0xB6 read can tell whether it directly follows a
  // write. Any other vendor request in between clears the mark.
  const bool lastWasWrite = m_lastWasEepromWrite;
  m_lastWasEepromWrite = eepromWrite;
  switch (setup.request) {
    case 0xB0: {
      if (!in)
        return g_fx3ModelStall;
      std::vector<uint8_t> bytes;
      for (int i = 3; i >= 0; --i) {
        bytes.push_back(static_cast<uint8_t>(m_version[i]));
        bytes.push_back(static_cast<uint8_t>(m_version[i] >> 8));
      }
      return {.status = 0, .data = bytes, .accepted = {}};
    }
    case 0xB1:
      ++m_b1Requests;
      reenumerate = m_b1Successor;
      return {};
    case 0xB2:
    case 0xB8:
    case 0xB9:
    case 0xBD: return {};
    case 0xBA:
      // A value of zero turns the flag on. It is only recorded for pipeEnabledByFirmware;
      // sendEvent does not consult it.
      m_pipeFlag = setup.value == 0;
      return {};
    case 0xB3:
      return {.status = 0, .data = {configurationStatus()}, .accepted = {}};
    case 0xB4:
      // A new upload discards the old bitstream and the configured state at once, so a failed
      // upload leaves the unit unconfigured.
      m_configLength = fx3ModelLE(out, 0, 4);
      m_bitstream.clear();
      m_configured = false;
      m_configStage = 0;
      m_configPollCount = 0;
      return {};
    case 0xB5:
      // Outside stage 1 the request succeeds but changes nothing, so a repeated 0xB5 does not
      // check the data again.
      if (m_configStage == 1) {
        acceptBitstream();
        m_configStage = 2;
        m_configPollCount = 0;
      }
      return {};
    case 0xB6: {
      if (setup.value != 0x50)
        return g_fx3ModelStall;
      if (!in) {
        // Addresses wrap at eepromSize. The write counter goes up once per request, however many
        // bytes it carries.
        for (size_t i = 0; i < out.size(); ++i)
          m_eeprom[(setup.index + i) % eepromSize] = out[i];
        ++m_eepromWrites;
        return {};
      }
      std::vector<uint8_t> bytes(setup.length);
      for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = m_eeprom[(setup.index + i) % eepromSize];
      // Spoils only the first read after a write, by flipping the lowest bit of its first byte.
      // Reading again without a new write gives the true data, and an empty read uses up no fault.
      if (lastWasWrite && m_badReadBacks > 0 && !bytes.empty()) {
        --m_badReadBacks;
        bytes[0] ^= 0x01;
      }
      return {.status = 0, .data = bytes, .accepted = {}};
    }
    case 0xB7: {
      const uint8_t device = static_cast<uint8_t>(setup.index & 0x7F);
      if (!in) {
        // A write that is not acknowledged still succeeds as a transfer; the host learns of it by
        // asking 0xBE. A failed read stalls instead and leaves this status as it was.
        m_i2cStatus = i2cWrite(device, out) ? 0 : 1;
        return {};
      }
      std::vector<uint8_t> bytes;
      if (!i2cRead(device, setup.length, bytes))
        return g_fx3ModelStall;
      // Pads with zeros or cuts, so the host gets exactly the length it asked for.
      bytes.resize(setup.length);
      return {.status = 0, .data = bytes, .accepted = {}};
    }
    case 0xBB: m_i2cClock = fx3ModelLE(out, 0, 4); return {};
    case 0xBC: return {.status = 0, .data = fx3ModelLE32(m_i2cClock), .accepted = {}};
    case 0xBE: return {.status = 0, .data = fx3ModelLE32(m_i2cStatus), .accepted = {}};
    default: return g_fx3ModelStall;
  }
}

// Answers the bit of the current stage once its conditions hold, else 0. Answering the ready bit
// is what moves stage 0 to stage 1, so a host that skips this poll has its data taken as commands.
uint8_t Fx3FirmwareModel::configurationStatus() {
  if (m_configStage < 0)
    return 0;
  // Stage 0 waits for the ready bit, 1 for all data, 2 for done.
  const auto& polls = m_configPolls[static_cast<size_t>(m_configStage)];
  const bool dataComplete = m_configStage != 1 || m_bitstream.size() >= m_configLength;
  const bool valid = m_configStage != 2 || m_configured;
  // The order matters: a poll is counted only once the data is complete and valid. With a setting
  // of 2, two such polls answer 0 and the third gives the bit; an empty setting never gives it.
  if (!polls || !dataComplete || !valid || m_configPollCount++ < *polls)
    return 0;
  static constexpr uint8_t bits[3] = {0x02, 0x04, 0x20};
  const uint8_t bit = bits[m_configStage];
  if (m_configStage == 0) {
    m_configStage = 1;
    m_configPollCount = 0;
  }
  return bit;
}

// The header holds the magic at byte 0, the payload length at 8 and the payload's CRC-32 at 12.
// The length must match exactly: 116 bytes in all need a length field of 100. On a mismatch
// m_configured keeps the false that 0xB4 set.
void Fx3FirmwareModel::acceptBitstream() {
  const auto& b = m_bitstream;
  if (b.size() < kFx3ModelBitstreamHeader || std::memcmp(b.data(), "ZVBS", 4) != 0)
    return;
  const uint32_t length = fx3ModelLE(b, 8, 4);
  if (b.size() - kFx3ModelBitstreamHeader != length)
    return;
  const auto crc = static_cast<uint32_t>(
    crc32(0, b.data() + kFx3ModelBitstreamHeader, static_cast<uInt>(length)));
  m_configured = crc == fx3ModelLE(b, 12, 4);
}

UsbSim::Reply Fx3FirmwareModel::out(uint8_t endpoint, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> reply;
  std::optional<int> status;
  bool unplug = false;
  {
    std::lock_guard lock(m_mutex);
    if (endpoint != 0x01)
      return {};
    // Compared before counting, so 0 means the first packet. Bitstream packets on 0x01 count as
    // well.
    if (m_unplugAt && *m_unplugAt == m_commandCount)
      unplug = true;
    ++m_commandCount;
    // The packet that triggers the unplug is dropped without being run.
    if (unplug) {
    } else if (m_configStage == 1 && m_bitstream.size() < m_configLength) {
      // Packets are stored whole, so the last one can exceed the announced length; the next packet
      // is a command again.
      m_bitstream.insert(m_bitstream.end(), data.begin(), data.end());
    } else {
      runStream(data, reply);
      // Bytes queued by handlers follow the packet's own register reply in the same transfer. Both
      // queues are emptied here so that nothing is sent twice.
      reply.insert(reply.end(), m_queuedReply.begin(), m_queuedReply.end());
      m_queuedReply.clear();
      status = std::exchange(m_queuedStatus, std::nullopt);
    }
  }
  auto* port = m_port.load();
  if (unplug) {
    if (port != nullptr)
      port->unplug();
    return {};
  }
  if (port != nullptr && !reply.empty())
    port->queueIn(kFx3ModelReply, reply);
  if (port != nullptr && status)
    port->queueInStatus(kFx3ModelReply, *status);
  return {};
}

// Runs under m_mutex, as do the hooks and entry handlers it calls. A register read is recognised
// only as the first byte and takes the whole packet; otherwise entries are worked off in turn.
void Fx3FirmwareModel::runStream(const std::vector<uint8_t>& packet, std::vector<uint8_t>& reply) {
  if (packet.empty())
    return;
  if (packet[0] == 'r') {
    if (!registerReadAnsweredLocked()) {
      m_queuedStatus = -EPIPE;
      return;
    }
    const uint8_t reg = packet.size() > 1 ? packet[1] : 0;
    const uint8_t count = packet.size() > 2 ? packet[2] : 0;
    for (uint8_t i = 0; i < count; ++i)
      reply.push_back(readRegister(static_cast<uint8_t>(reg + i)));
    // Rounds the reply up to a multiple of four with zeros: 5 registers give 8 bytes, and a count
    // of 0 gives no reply.
    reply.resize((reply.size() + 3) & ~size_t{3}, 0);
    return;
  }
  // Entries follow each other; zero padding ends the packet.
  size_t position = 0;
  while (position < packet.size() && packet[position] != 0) {
    // A register write is an entry too: 'w', register, count, flag, data.
    if (packet[position] == 'w') {
      const size_t count = position + 2 < packet.size() ? packet[position + 2] : 0;
      const uint8_t reg = position + 1 < packet.size() ? packet[position + 1] : 0;
      // The packet 77 10 02 00 AA BB writes AA to register 0x10 and BB to 0x11, then moves on 6
      // bytes. Data cut off by the packet's end is not written.
      for (size_t i = 0; i < count && position + 4 + i < packet.size(); ++i)
        writeRegister(static_cast<uint8_t>(reg + i), packet[position + 4 + i]);
      position += 4 + count;
      continue;
    }
    const auto found = m_entries.find(packet[position]);
    if (found == m_entries.end())
      return;
    // The handler sees everything left in the packet and returns how many bytes it used. Zero ends
    // the packet, which also keeps the loop from standing still.
    const size_t used = found->second(packet.data() + position, packet.size() - position);
    if (used == 0)
      return;
    position += used;
  }
}

// For code that already holds m_mutex, such as entry handlers. The bytes leave when out finishes
// the current command packet.
void Fx3FirmwareModel::queueReplyLocked(const std::vector<uint8_t>& bytes) {
  m_queuedReply.insert(m_queuedReply.end(), bytes.begin(), bytes.end());
}

// A read hook takes precedence over the stored value and does not change it, so registerValue may
// differ from what the host reads.
uint8_t Fx3FirmwareModel::readRegister(uint8_t reg) {
  const auto hook = m_hooks.find(reg);
  if (hook != m_hooks.end() && hook->second.read)
    return hook->second.read();
  return m_registers[reg];
}

void Fx3FirmwareModel::writeRegister(uint8_t reg, uint8_t value) {
  // Stored before the hook runs, so the value is kept with or without a hook.
  m_registers[reg] = value;
  const auto hook = m_hooks.find(reg);
  if (hook != m_hooks.end() && hook->second.write)
    hook->second.write(value);
}

bool Fx3FirmwareModel::i2cWrite(uint8_t device, const std::vector<uint8_t>& data) {
  if (m_noAckAll || m_noAckDevice == device)
    return false;
  const auto found = m_i2c.find(device);
  return found != m_i2c.end() && found->second.write && found->second.write(data);
}

bool Fx3FirmwareModel::i2cRead(uint8_t device, size_t length, std::vector<uint8_t>& out) {
  if (m_noAckAll || m_noAckDevice == device)
    return false;
  const auto found = m_i2c.find(device);
  return found != m_i2c.end() && found->second.read && found->second.read(length, out);
}

void Fx3FirmwareModel::setFirmwareVersion(uint16_t major, uint16_t minor, uint16_t release,
                                          uint16_t build) {
  std::lock_guard lock(m_mutex);
  m_version = {major, minor, release, build};
}

std::array<uint16_t, 4> Fx3FirmwareModel::firmwareVersion() const {
  std::lock_guard lock(m_mutex);
  return m_version;
}

void Fx3FirmwareModel::setVariant(uint8_t variant) {
  std::lock_guard lock(m_mutex);
  m_variant = variant;
}

uint8_t Fx3FirmwareModel::variant() const {
  std::lock_guard lock(m_mutex);
  return m_variant;
}

void Fx3FirmwareModel::setB1Successor(std::shared_ptr<UsbSim::UsbFunction> successor) {
  std::lock_guard lock(m_mutex);
  m_b1Successor = std::move(successor);
}

void Fx3FirmwareModel::setBadReadBacks(size_t count) {
  std::lock_guard lock(m_mutex);
  m_badReadBacks = count;
}

// No device means that none acknowledges. Naming one limits the fault to it and lifts the general
// one.
void Fx3FirmwareModel::setI2CNoAck(std::optional<uint8_t> device) {
  std::lock_guard lock(m_mutex);
  m_noAckAll = !device.has_value();
  m_noAckDevice = device;
}

// Each number is how many polls answer 0 before that stage's bit appears; an empty one holds the
// stage back for good.
void Fx3FirmwareModel::setConfigurationPolls(std::optional<int> ready,
                                             std::optional<int> received,
                                             std::optional<int> done) {
  std::lock_guard lock(m_mutex);
  m_configPolls = {ready, received, done};
}

void Fx3FirmwareModel::unplugAtCommand(size_t k) {
  std::lock_guard lock(m_mutex);
  m_unplugAt = k;
}

// Request 0xB7 masks the address to 7 bits, so a handler attached at 0x80 or above is not reached
// by it.
void Fx3FirmwareModel::attachI2C(uint8_t device, I2CDevice handler) {
  std::lock_guard lock(m_mutex);
  m_i2c[device] = std::move(handler);
}

void Fx3FirmwareModel::setRegisterHook(uint8_t reg, RegisterHook hook) {
  std::lock_guard lock(m_mutex);
  m_hooks[reg] = std::move(hook);
}

void Fx3FirmwareModel::setStreamEntry(uint8_t firstByte, StreamEntry handler) {
  std::lock_guard lock(m_mutex);
  m_entries[firstByte] = std::move(handler);
}

// Bytes beyond the given ones become 0xFF, and any that exceed the memory are ignored. This does
// not count as an EEPROM write.
void Fx3FirmwareModel::setEeprom(const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(m_mutex);
  std::fill(m_eeprom.begin(), m_eeprom.end(), 0xFF);
  std::copy_n(bytes.begin(), std::min(bytes.size(), m_eeprom.size()), m_eeprom.begin());
}

std::vector<uint8_t> Fx3FirmwareModel::eeprom() const {
  std::lock_guard lock(m_mutex);
  return m_eeprom;
}

size_t Fx3FirmwareModel::eepromWrites() const {
  std::lock_guard lock(m_mutex);
  return m_eepromWrites;
}

uint8_t Fx3FirmwareModel::registerValue(uint8_t reg) const {
  std::lock_guard lock(m_mutex);
  return m_registers[reg];
}

// Sets the stored value without calling the write hook.
void Fx3FirmwareModel::setRegisterValue(uint8_t reg, uint8_t value) {
  std::lock_guard lock(m_mutex);
  m_registers[reg] = value;
}

bool Fx3FirmwareModel::configured() const {
  std::lock_guard lock(m_mutex);
  return m_configured;
}

uint32_t Fx3FirmwareModel::i2cClock() const {
  std::lock_guard lock(m_mutex);
  return m_i2cClock;
}

bool Fx3FirmwareModel::pipeEnabledByFirmware() const {
  std::lock_guard lock(m_mutex);
  return m_pipeFlag;
}

size_t Fx3FirmwareModel::b1Requests() const {
  std::lock_guard lock(m_mutex);
  return m_b1Requests;
}

// Takes no lock, and drops the event when no port is attached.
void Fx3FirmwareModel::sendEvent(uint8_t event) {
  if (auto* port = m_port.load())
    port->queueIn(kFx3ModelEvents, {event});
}

}  // namespace Zorvan::Test::Instruments
