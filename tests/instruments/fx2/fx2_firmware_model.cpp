/*
 * Models a USB measuring unit's firmware: a block arriving on endpoint 0x01 is looked up by its
 * first byte in a table of handlers, and each handler returns a list of answers for the host. Some
 * handlers leave a pending transfer behind, which later data on 0x02 or 0x04 feeds. The state is
 * guarded by m_mutex; answers are collected under it and sent once it is released. Delayed events
 * take the same way out, but are dropped if their measurement is no longer the current one.
 * Setters change results, scripts and hooks, and getters return copies.
 */
#include "instruments/fx2/fx2_firmware_model.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Zorvan::Test::Instruments {
namespace {

constexpr uint8_t kReply = 0x81;
constexpr uint8_t kSamples = 0x86;
// This endpoint also carries the one-byte measurement events.
constexpr uint8_t kEepromData = 0x88;
constexpr uint8_t kTriggeredEvent = 6;
constexpr uint8_t kBuiltinLoader = 0xA0;
constexpr uint16_t kCpucs = 0xE600;
// The container starts with four magic bytes, has the role at byte 5, the payload length at 8 and
// the payload's CRC-32 at 12, both little-endian; the payload follows from byte 16.
constexpr size_t kBitstreamHeader = 16;

// Bytes past the end count as zero, so a short command block still yields a number instead of an
// out-of-range read: two bytes at offset 1 of {0x01, 0x12} give 0x1200.
uint32_t be(const std::vector<uint8_t>& b, size_t offset, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value = value << 8 | (offset + i < b.size() ? b[offset + i] : 0);
  return value;
}

// Goes from the highest byte down, with missing bytes as zero: four bytes at offset 2 of {0x03,
// 0x00, 0x34, 0x12} give 0x1234.
uint32_t le(const std::vector<uint8_t>& b, size_t offset, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | (offset + i < b.size() ? b[offset + i] : 0);
  return value;
}

void pushBE16(std::vector<uint8_t>& b, uint16_t value) {
  b.push_back(static_cast<uint8_t>(value >> 8));
  b.push_back(static_cast<uint8_t>(value));
}

}  // namespace

Fx2FirmwareModel::Fx2FirmwareModel(uint16_t vendorId, uint16_t productId)
    : m_description{.vendorId = vendorId,
                    .productId = productId,
                    .deviceClass = 0,
                    .endpoints = {{.address = 0x01}, {.address = 0x81}, {.address = 0x02},
                                  {.address = 0x04}, {.address = 0x86}, {.address = 0x88}}} {
  installStandardCommands();
}

UsbSim::Reply Fx2FirmwareModel::control(const UsbSim::ControlSetup& setup,
                                        const std::vector<uint8_t>& out) {
  // The controller's own loader stays reachable: CPUCS restarts the 8051,
  // and the firmware starts afresh once it is let go.
  if (setup.requestType == 0x40 && setup.request == kBuiltinLoader && setup.value == kCpucs &&
      out.size() == 1) {
    // A nonzero byte is acknowledged and changes nothing; only writing 0 restarts, so a stop
    // followed by a release counts as one restart.
    std::lock_guard lock(m_mutex);
    if (out[0] == 0)
      restart();
    return {};
  }
  return {.status = -EPIPE, .data = {}, .accepted = {}};
}

// The caller holds m_mutex. Only the pipe and a half-finished transfer are lost; EEPROM contents,
// registers, the FPGA role and the overrides set by a test survive.
void Fx2FirmwareModel::restart() {
  m_pipeActive = false;
  m_pending = Pending::None;
  m_pendingBytes.clear();
  ++m_restarts;
}

// Takes command blocks on 0x01 and bulk data on 0x02 or 0x04. Data that no pending transfer
// expects is acknowledged and dropped.
UsbSim::Reply Fx2FirmwareModel::out(uint8_t endpoint, const std::vector<uint8_t>& data) {
  Answers answers;
  bool unplug = false;
  {
    std::lock_guard lock(m_mutex);
    if (endpoint == 0x01 && !data.empty()) {
      // m_commandCount still holds the number of earlier commands here, so the index counts from
      // zero: 0 unplugs at the very first command. That command is counted but not run.
      if (m_unplugAt && *m_unplugAt == m_commandCount)
        unplug = true;
      ++m_commandCount;
      if (!unplug)
        answers = runCommand(data);
    } else if ((endpoint == 0x02 && (m_pending == Pending::EepromWrite ||
                                     m_pending == Pending::Upload)) ||
               (endpoint == 0x04 && m_pending == Pending::GeneratorData)) {
      // A transfer may come in several pieces, so they are gathered until the announced length is
      // reached.
      m_pendingBytes.insert(m_pendingBytes.end(), data.begin(), data.end());
      // Generator data has no announced length; command 0x08 ends it. m_generator keeps growing
      // over several uploads, while m_pendingBytes holds the current one only.
      if (m_pending == Pending::GeneratorData) {
        m_generator.insert(m_generator.end(), data.begin(), data.end());
      } else if (m_pendingBytes.size() >= m_pendingLength) {
        if (m_pending == Pending::EepromWrite) {
          // Addresses wrap at the end of the EEPROM, so a write that starts on the last byte goes
          // on at address 0.
          for (size_t i = 0; i < m_pendingBytes.size(); ++i)
            m_eeprom[(m_pendingAddress + i) % eepromSize] = m_pendingBytes[i];
          // This is the second reply to command 0x02: the first accepted the command, this one
          // reports that the data is written.
          answers = reply(0x02, {0, 0});
        } else {
          // The reply does not depend on whether the container was accepted; configuredRole shows
          // that.
          acceptBitstream(m_pendingBytes);
          answers = reply(0x10, {0, 0});
        }
        m_pending = Pending::None;
        m_pendingBytes.clear();
      }
    }
  }
  // The port is called only after the lock's scope has ended, and a unit that was pulled out sends
  // no answer.
  if (unplug) {
    if (auto* port = m_port.load())
      port->unplug();
    return {};
  }
  send(answers);
  return {};
}

// Takes no lock itself; its callers release m_mutex first. Answers go out in list order, an unplug
// drops the ones after it, and without a port all are dropped.
void Fx2FirmwareModel::send(const Answers& answers) {
  auto* port = m_port.load();
  if (port == nullptr)
    return;
  for (const auto& answer : answers) {
    if (answer.unplug) {
      port->unplug();
      return;
    }
    // A status takes precedence over bytes. An answer with neither queues nothing, so a
    // zero-length EEPROM read yields just its reply.
    if (answer.status != 0)
      port->queueInStatus(answer.endpoint, answer.status);
    else if (!answer.bytes.empty())
      port->queueIn(answer.endpoint, answer.bytes);
    // The flag has three states: true starts the endless data, false pauses it, and unset leaves
    // it as it is.
    if (answer.endless == true) {
      port->setEndlessIn(answer.endpoint);
      port->pauseEndlessIn(false);
    } else if (answer.endless == false) {
      port->pauseEndlessIn(true);
    }
  }
}

// Needs a block that is not empty, which out() checks, and runs the handler with m_mutex held, so
// handlers and the hooks they call work under that lock. An unknown command is answered with
// result 1.
Fx2FirmwareModel::Answers Fx2FirmwareModel::runCommand(const std::vector<uint8_t>& block) {
  const auto found = m_commands.find(block[0]);
  if (found == m_commands.end())
    return reply(block[0], {0, 1});
  return found->second(block);
}

// Handlers whose command changes state ask this first where a forced failure must have no effect;
// without an override it gives 0.
uint8_t Fx2FirmwareModel::resultOf(uint8_t command) const {
  const auto found = m_behaviour.find(command);
  return found != m_behaviour.end() && found->second.result ? *found->second.result : 0;
}

// Each reply passes through here, so an override affects every reply of its command, but not
// sample or EEPROM data sent beside it. Silence wins over a stall, and a stall over the rest. With
// result 5, {0, 0, 1} becomes {0, 5, 1}; a short reply then leaves just {0}. A silenced command
// has still run its handler.
Fx2FirmwareModel::Answers Fx2FirmwareModel::reply(uint8_t command, std::vector<uint8_t> bytes) {
  const auto found = m_behaviour.find(command);
  if (found == m_behaviour.end())
    return {{kReply, std::move(bytes)}};
  const Behaviour& b = found->second;
  if (b.silent)
    return {};
  if (b.stall)
    return {{kReply, {}, -EPIPE}};
  if (b.result && bytes.size() >= 2)
    bytes[1] = *b.result;
  if (b.shortReply)
    bytes.resize(1);
  return {{kReply, std::move(bytes)}};
}

void Fx2FirmwareModel::installStandardCommands() {
  const auto plain = [this](uint8_t byte) {
    m_commands[byte] = [this, byte](const std::vector<uint8_t>&) { return reply(byte, {0, 0}); };
  };
  for (uint8_t byte : {0x08, 0x0A, 0x41, 0xF6})
    plain(byte);
  // A stopped unit sends nothing more of that measurement.
  m_commands[0x06] = [this](const std::vector<uint8_t>&) {
    // Scheduled events carry the number they were armed with, so raising it makes
    // sendMeasurementEvent discard them.
    ++m_measurement;
    return reply(0x06, {0, 0});
  };
  m_commands[0x05] = [this](const std::vector<uint8_t>& block) { return startMeasurement(block); };
  m_commands[0x00] = [this](const std::vector<uint8_t>&) {
    std::vector<uint8_t> bytes{0, 0, m_infoLength};
    for (int i = 3; i >= 0; --i)
      pushBE16(bytes, m_version[i]);
    // The fields above fill 11 bytes. A larger length is padded up to its size; a smaller one
    // changes the length byte but cuts nothing off.
    if (m_infoLength >= 12)
      bytes.resize(m_infoLength, 0xEE);
    return reply(0x00, bytes);
  };
  m_commands[0x01] = [this](const std::vector<uint8_t>& block) {
    const uint32_t address = be(block, 1, 2);
    const uint32_t length = be(block, 3, 2);
    std::vector<uint8_t> data(length);
    for (uint32_t i = 0; i < length; ++i)
      data[i] = m_eeprom[(address + i) % eepromSize];
    // The contents go out on their own endpoint, ahead of the reply.
    Answers answers{{kEepromData, std::move(data)}};
    for (auto& a : reply(0x01, {0, 0}))
      answers.push_back(std::move(a));
    return answers;
  };
  m_commands[0x02] = [this](const std::vector<uint8_t>& block) {
    m_pendingAddress = be(block, 1, 2);
    m_pendingLength = be(block, 3, 2);
    std::vector<uint8_t> first{0, m_eepromResult};
    // A refused write leaves nothing pending, so data sent afterwards does not reach the EEPROM.
    if (m_eepromResult != 0 || resultOf(0x02) != 0)
      return reply(0x02, first);
    auto answers = reply(0x02, first);
    // With no data to come, out() would never complete the write, so the second reply is added at
    // once.
    if (m_pendingLength == 0) {
      for (auto& a : reply(0x02, {0, 0}))
        answers.push_back(std::move(a));
      return answers;
    }
    m_pending = Pending::EepromWrite;
    m_pendingBytes.clear();
    return answers;
  };
  m_commands[0x03] = [this](const std::vector<uint8_t>& block) {
    const uint8_t channel = block.size() > 1 ? block[1] : 0;
    // Start and count are little-endian, unlike the address and length of the EEPROM commands.
    const uint32_t start = le(block, 2, 4);
    const uint32_t count = le(block, 6, 4);
    const uint8_t width = block.size() > 10 ? block[10] : 1;
    std::vector<uint8_t> data;
    data.reserve(size_t{count} * width);
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t value = sampleValue(channel, start + i);
      // Samples have 16 bits, low byte first, and wider ones are filled with zeros: 0x1234 at
      // width 3 becomes 34 12 00. Width 1 keeps the low byte only.
      for (uint8_t k = 0; k < width; ++k)
        data.push_back(k < 2 ? static_cast<uint8_t>(value >> (8 * k)) : 0);
    }
    Answers answers{{kSamples, std::move(data)}};
    for (auto& a : reply(0x03, {0, 0}))
      answers.push_back(std::move(a));
    return answers;
  };
  m_commands[0x09] = [this](const std::vector<uint8_t>&) {
    if (resultOf(0x09) == 0) {
      m_pending = Pending::GeneratorData;
      m_pendingBytes.clear();
    }
    return reply(0x09, {0, 0});
  };
  m_commands[0x08] = [this](const std::vector<uint8_t>&) {
    // Ends a generator upload and hands the hook the bytes of this upload. With no upload under
    // way the command is merely acknowledged.
    if (m_pending == Pending::GeneratorData) {
      if (m_generatorHook)
        m_generatorHook(m_pendingBytes);
      m_pending = Pending::None;
      m_pendingBytes.clear();
    }
    return reply(0x08, {0, 0});
  };
  m_commands[0x0B] = [this](const std::vector<uint8_t>&) {
    return reply(0x0B, {0, 0, static_cast<uint8_t>(m_triggered ? 1 : 0)});
  };
  m_commands[0x10] = [this](const std::vector<uint8_t>& block) {
    // This length is big-endian, although the numbers inside the container are little-endian.
    m_pendingLength = be(block, 1, 4);
    m_pendingBytes.clear();
    auto answers = reply(0x10, {0, 0});
    if (resultOf(0x10) != 0)
      return answers;
    // An empty upload gets both replies right away. The empty container is too short to be
    // accepted, so the role stays as it was.
    if (m_pendingLength == 0) {
      acceptBitstream({});
      for (auto& a : reply(0x10, {0, 0}))
        answers.push_back(std::move(a));
    } else {
      m_pending = Pending::Upload;
    }
    return answers;
  };
  m_commands[0x11] = [this](const std::vector<uint8_t>& block) {
    const uint16_t reg = static_cast<uint16_t>(be(block, 1, 2));
    const uint8_t length = block.size() > 3 ? block[3] : 0;
    std::vector<uint8_t> bytes{0, 0};
    // A hook answers only reads that start exactly at its register; a longer read that merely
    // passes over it gets the stored bytes.
    const auto hook = m_hooks.find(reg);
    if (hook != m_hooks.end() && hook->second.read) {
      auto data = hook->second.read(length);
      // The reply has the requested length whatever the hook returned.
      data.resize(length);
      bytes.insert(bytes.end(), data.begin(), data.end());
    } else {
      // Addresses wrap after 0xFFFF, and a register never written reads as 0.
      for (uint8_t i = 0; i < length; ++i)
        bytes.push_back(m_registers[static_cast<uint16_t>(reg + i)]);
    }
    return reply(0x11, bytes);
  };
  m_commands[0x12] = [this](const std::vector<uint8_t>& block) {
    const uint16_t reg = static_cast<uint16_t>(be(block, 1, 2));
    // The clamp keeps the start iterator inside a block shorter than its four header bytes; the
    // data is then empty.
    const std::vector<uint8_t> data(block.begin() + std::min<size_t>(block.size(), 4), block.end());
    const auto hook = m_hooks.find(reg);
    // The hook sees the data before it is stored, and the registers are updated whether or not
    // there is a hook.
    if (hook != m_hooks.end() && hook->second.write)
      hook->second.write(data);
    for (size_t i = 0; i < data.size(); ++i)
      m_registers[static_cast<uint16_t>(reg + i)] = data[i];
    return reply(0x12, {0, 0});
  };
  m_commands[0x20] = [this](const std::vector<uint8_t>& block) {
    const uint8_t device = static_cast<uint8_t>(be(block, 1, 2));
    const uint8_t flags = block.size() > 3 ? block[3] : 0;
    const uint32_t length = be(block, 4, 2);
    // Bit 1 of the flags holds back the stop condition, and bit 2 below selects a read; the stop
    // is passed on for writes only.
    const bool stop = (flags & 2) == 0;
    if (flags & 4) {
      std::vector<uint8_t> data;
      const uint8_t status = i2cRead(device, length, data);
      // A failed read is filled with zeros, so the reply keeps its full length. The bus status is
      // the third byte, apart from the command's own result in the second.
      data.resize(length);
      std::vector<uint8_t> bytes{0, 0, status};
      bytes.insert(bytes.end(), data.begin(), data.end());
      return reply(0x20, bytes);
    }
    const std::vector<uint8_t> data(block.begin() + std::min<size_t>(block.size(), 6), block.end());
    return reply(0x20, {0, 0, i2cWrite(device, data, stop)});
  };
  m_commands[0x21] = [this](const std::vector<uint8_t>&) { return reply(0x21, {0, 0, 1}); };
  m_commands[0x22] = [this](const std::vector<uint8_t>&) { return reply(0x22, {0, 0}); };
  m_commands[0x24] = [this](const std::vector<uint8_t>& block) {
    const uint8_t selector = block.size() > 1 ? block[1] : 0;
    // Each command is kept as an entry of its own, so tests can tell separate transfers apart.
    m_spi[selector].emplace_back(block.begin() + std::min<size_t>(block.size(), 3), block.end());
    return reply(0x24, {0, 0, m_spiStatus});
  };
  m_commands[0x30] = [this](const std::vector<uint8_t>&) {
    // While the pipe is inactive, sendMeasurementEvent refuses every event.
    if (resultOf(0x30) == 0)
      m_pipeActive = false;
    return reply(0x30, {0, 0});
  };
  m_commands[0x31] = [this](const std::vector<uint8_t>&) {
    if (resultOf(0x31) == 0)
      m_pipeActive = true;
    return reply(0x31, {0, 0});
  };
}

// Returns 0 on success and 1 for a device without a write handler. A forced status comes first and
// leaves the EEPROM and its pointer untouched.
uint8_t Fx2FirmwareModel::i2cWrite(uint8_t device, const std::vector<uint8_t>& data, bool stop) {
  if (m_i2cStatus != 0)
    return m_i2cStatus;
  if (device == eepromDevice) {
    // The first two bytes are the address, high byte first, and stay set for a following read. A
    // write of just these two bytes therefore positions that read.
    if (data.size() >= 2)
      m_eepromPointer = static_cast<uint16_t>((data[0] << 8 | data[1]) % eepromSize);
    // A page write wraps inside its page, as the part does.
    const size_t pageStart = m_eepromPointer - m_eepromPointer % m_eepromPageSize;
    // With 32-byte pages, four bytes written at address 30 land at 30, 31, 0 and 1.
    size_t offset = m_eepromPointer % m_eepromPageSize;
    for (size_t i = 2; i < data.size(); ++i) {
      m_eeprom[pageStart + offset] = data[i];
      offset = (offset + 1) % m_eepromPageSize;
    }
    return 0;
  }
  const auto found = m_i2c.find(device);
  if (found == m_i2c.end() || !found->second.write)
    return 1;
  return found->second.write(data, stop);
}

// An EEPROM read starts where the pointer stands and moves it on, so consecutive reads continue
// one another and wrap at the end.
uint8_t Fx2FirmwareModel::i2cRead(uint8_t device, size_t length, std::vector<uint8_t>& out) {
  if (m_i2cStatus != 0)
    return m_i2cStatus;
  if (device == eepromDevice) {
    for (size_t i = 0; i < length; ++i) {
      out.push_back(m_eeprom[m_eepromPointer]);
      m_eepromPointer = static_cast<uint16_t>((m_eepromPointer + 1) % eepromSize);
    }
    return 0;
  }
  const auto found = m_i2c.find(device);
  if (found == m_i2c.end() || !found->second.read)
    return 1;
  return found->second.read(length, out);
}

void Fx2FirmwareModel::acceptBitstream(const std::vector<uint8_t>& bytes) {
  // Only a whole container configures the FPGA; anything else leaves it as
  // it was, unconfigured.
  if (bytes.size() < kBitstreamHeader || std::memcmp(bytes.data(), "ZVBS", 4) != 0)
    return;
  const uint32_t length = le(bytes, 8, 4);
  const uint32_t crc = le(bytes, 12, 4);
  // The size must match exactly, so trailing bytes are refused as well as missing ones. The
  // subtraction cannot underflow after the header check.
  if (bytes.size() - kBitstreamHeader != length)
    return;
  const uint32_t actual = static_cast<uint32_t>(
    crc32(0, bytes.data() + kBitstreamHeader, static_cast<uInt>(length)));
  if (actual != crc)
    return;
  m_role = bytes[5];
}

// Scheduled actions capture this and use the mutex and the port, so the scheduler goes first,
// while the other members still exist.
Fx2FirmwareModel::~Fx2FirmwareModel() { m_scheduler.reset(); }

// Runs as command 0x05 with m_mutex held. A start with a forced failure records no start block and
// arms nothing.
Fx2FirmwareModel::Answers Fx2FirmwareModel::startMeasurement(const std::vector<uint8_t>& block) {
  Answers answers = reply(0x05, {0, 0});
  if (resultOf(0x05) != 0)
    return answers;
  m_startBlocks.push_back(block);
  armLocked();
  ++m_measurement;
  // The trigger address is stored low byte first: 0x00012345 fills the four registers with 45 23
  // 01 00.
  for (int i = 0; i < 4; ++i)
    m_registers[static_cast<uint16_t>(m_script.triggerAddressRegister + i)] =
      static_cast<uint8_t>(m_script.triggerAddress >> (8 * i));
  // Bit 0 of the second byte selects streaming. The records then follow the reply in the same
  // list, and no events are scheduled.
  const bool stream = block.size() > 1 && (block[1] & 1) != 0;
  if (stream) {
    for (uint32_t record = 0; record < m_script.streamRecords; ++record)
      answers.push_back({kSamples, streamRecord(m_script, record)});
    return answers;
  }
  // Copied after the increment, so the delayed events belong to this measurement; a later start or
  // stop makes them stale.
  const uint64_t measurement = m_measurement;
  if (m_script.triggerEventAfter)
    m_scheduler->after(*m_script.triggerEventAfter,
                       [this, measurement] { sendMeasurementEvent(measurement, kTriggeredEvent); });
  if (m_script.dataReadyEventAfter)
    m_scheduler->after(*m_script.dataReadyEventAfter,
                       [this, measurement] { sendMeasurementEvent(measurement, 4); });
  return answers;
}

// Samples are interleaved, one per channel in each frame, and the frame number runs on across
// records: with 100 frames per record, record 2 begins at sample 200.
std::vector<uint8_t> Fx2FirmwareModel::streamRecord(const MeasurementScript& script,
                                                    uint32_t record) {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t{script.streamFrames} * script.streamChannels.size() * script.streamWidth);
  for (uint32_t i = 0; i < script.streamFrames; ++i) {
    for (uint8_t channel : script.streamChannels) {
      const uint16_t value = sampleValue(channel, record * script.streamFrames + i);
      for (uint8_t k = 0; k < script.streamWidth; ++k)
        bytes.push_back(k < 2 ? static_cast<uint8_t>(value >> (8 * k)) : 0);
    }
  }
  return bytes;
}

// Applies from the next start on; events already scheduled keep their delays.
void Fx2FirmwareModel::setMeasurementScript(const MeasurementScript& script) {
  std::lock_guard lock(m_mutex);
  m_script = script;
}

std::vector<std::vector<uint8_t>> Fx2FirmwareModel::startBlocks() const {
  std::lock_guard lock(m_mutex);
  return m_startBlocks;
}

void Fx2FirmwareModel::setCommand(uint8_t byte, CommandHandler handler) {
  std::lock_guard lock(m_mutex);
  m_commands[byte] = std::move(handler);
}

// Returns a copy, so a replacement set with setCommand can still call the earlier handler. An
// unknown byte gives an empty function.
Fx2FirmwareModel::CommandHandler Fx2FirmwareModel::command(uint8_t byte) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_commands.find(byte);
  return found == m_commands.end() ? CommandHandler{} : found->second;
}

void Fx2FirmwareModel::setFirmwareVersion(uint16_t major, uint16_t minor, uint16_t release,
                                          uint16_t build) {
  std::lock_guard lock(m_mutex);
  m_version = {major, minor, release, build};
}

void Fx2FirmwareModel::setInfoLength(uint8_t length) {
  std::lock_guard lock(m_mutex);
  m_infoLength = length;
}

// The overrides stay in force and add up until behaveNormally removes them for that command.
void Fx2FirmwareModel::setResult(uint8_t command, uint8_t result) {
  std::lock_guard lock(m_mutex);
  m_behaviour[command].result = result;
}

void Fx2FirmwareModel::stallReply(uint8_t command) {
  std::lock_guard lock(m_mutex);
  m_behaviour[command].stall = true;
}

void Fx2FirmwareModel::silence(uint8_t command) {
  std::lock_guard lock(m_mutex);
  m_behaviour[command].silent = true;
}

void Fx2FirmwareModel::shortReply(uint8_t command) {
  std::lock_guard lock(m_mutex);
  m_behaviour[command].shortReply = true;
}

void Fx2FirmwareModel::setI2CStatus(uint8_t status) {
  std::lock_guard lock(m_mutex);
  m_i2cStatus = status;
}

// Changes just the first reply to command 0x02, while setResult changes all of them and wins if
// both are set.
void Fx2FirmwareModel::setEepromResult(uint8_t result) {
  std::lock_guard lock(m_mutex);
  m_eepromResult = result;
}

void Fx2FirmwareModel::setPipeActive(bool active) {
  std::lock_guard lock(m_mutex);
  m_pipeActive = active;
}

void Fx2FirmwareModel::setSpiStatus(uint8_t status) {
  std::lock_guard lock(m_mutex);
  m_spiStatus = status;
}

// Drops all overrides of the command together. The separate I2C, SPI and EEPROM results are kept.
void Fx2FirmwareModel::behaveNormally(uint8_t command) {
  std::lock_guard lock(m_mutex);
  m_behaviour.erase(command);
}

void Fx2FirmwareModel::unplugAtCommand(size_t k) {
  std::lock_guard lock(m_mutex);
  m_unplugAt = k;
}

void Fx2FirmwareModel::unplug() {
  if (auto* port = m_port.load())
    port->unplug();
}

// A handler at the EEPROM's own address is never reached, since that address is served before this
// table is searched.
void Fx2FirmwareModel::attachI2C(uint8_t device, I2CDevice handler) {
  std::lock_guard lock(m_mutex);
  m_i2c[device] = std::move(handler);
}

void Fx2FirmwareModel::setGeneratorDataHook(std::function<void(const std::vector<uint8_t>&)> hook) {
  std::lock_guard lock(m_mutex);
  m_generatorHook = std::move(hook);
}

void Fx2FirmwareModel::setRegisterHook(uint16_t reg, RegisterHook hook) {
  std::lock_guard lock(m_mutex);
  m_hooks[reg] = std::move(hook);
}

// The rest is filled with 0xFF, and bytes beyond the EEPROM's size are ignored.
void Fx2FirmwareModel::setEeprom(const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(m_mutex);
  std::fill(m_eeprom.begin(), m_eeprom.end(), 0xFF);
  std::copy_n(bytes.begin(), std::min(bytes.size(), eepromSize), m_eeprom.begin());
}

std::vector<uint8_t> Fx2FirmwareModel::eeprom() const {
  std::lock_guard lock(m_mutex);
  return m_eeprom;
}

// Zero is ignored because the size is used as a divisor.
void Fx2FirmwareModel::setEepromPageSize(size_t size) {
  std::lock_guard lock(m_mutex);
  if (size != 0)
    m_eepromPageSize = size;
}

// Looks registers up without creating them; unwritten ones give 0, and addresses wrap after
// 0xFFFF.
std::vector<uint8_t> Fx2FirmwareModel::registerBytes(uint16_t reg, size_t length) const {
  std::lock_guard lock(m_mutex);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < length; ++i) {
    const auto found = m_registers.find(static_cast<uint16_t>(reg + i));
    bytes.push_back(found == m_registers.end() ? 0 : found->second);
  }
  return bytes;
}

std::optional<uint8_t> Fx2FirmwareModel::configuredRole() const {
  std::lock_guard lock(m_mutex);
  return m_role;
}

bool Fx2FirmwareModel::pipeActive() const {
  std::lock_guard lock(m_mutex);
  return m_pipeActive;
}

std::vector<uint8_t> Fx2FirmwareModel::generatorData() const {
  std::lock_guard lock(m_mutex);
  return m_generator;
}

std::vector<std::vector<uint8_t>> Fx2FirmwareModel::spiWrites(uint8_t selector) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_spi.find(selector);
  return found == m_spi.end() ? std::vector<std::vector<uint8_t>>{} : found->second;
}

size_t Fx2FirmwareModel::restarts() const {
  std::lock_guard lock(m_mutex);
  return m_restarts;
}

// Without a measurement number the event cannot be stale, but it still needs an active pipe.
bool Fx2FirmwareModel::sendEvent(uint8_t event) { return sendMeasurementEvent(std::nullopt, event); }

// True means that the event passed the checks, not that a port took it. Only an event that passes
// them sets the triggered state.
bool Fx2FirmwareModel::sendMeasurementEvent(std::optional<uint64_t> measurement, uint8_t event) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_pipeActive || (measurement && *measurement != m_measurement))
      return false;
    // The unit reports a trigger it has had; isTriggered answers so from
    // then on.
    if (event == kTriggeredEvent)
      m_triggered = true;
  }
  send({{kEepromData, {event}}});
  return true;
}

void Fx2FirmwareModel::setStreamLimit(uint64_t bytes) {
  if (auto* port = m_port.load())
    port->setEndlessLimit(bytes);
}

uint64_t Fx2FirmwareModel::streamPosition() const {
  auto* port = m_port.load();
  return port != nullptr ? port->endlessPosition() : 0;
}

// The limit is moved to the current position before the endpoint is switched on and resumed. The
// returned position is the base from which a caller can raise it with setStreamLimit; without a
// port it is 0.
uint64_t Fx2FirmwareModel::streamFromNow() {
  auto* port = m_port.load();
  if (port == nullptr)
    return 0;
  const uint64_t position = port->endlessPosition();
  port->setEndlessLimit(position);
  port->setEndlessIn(kSamples);
  port->pauseEndlessIn(false);
  return position;
}

}  // namespace Zorvan::Test::Instruments
