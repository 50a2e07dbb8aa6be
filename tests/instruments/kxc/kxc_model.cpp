/*
 * Simulates the I2C devices and FPGA registers of a KXC on top of the FX2 firmware model. Each I2C
 * device has a byte memory with a register pointer, and its transactions are logged as text, while
 * the clock chip's status register and the expander's inputs are computed when read. FPGA register
 * writes are logged and handed to one observer, through which further models can follow the host.
 * Test settings and firmware callbacks meet under one mutex, which is released before the observer
 * runs.
 */
#include "instruments/kxc/kxc_model.h"

#include <cmath>
#include <cstdio>

namespace Zorvan::Test::Instruments {
namespace {

// Builds the log format that other code parses back: the kind letter, then each byte as a space
// and two hex digits, such as "w 3f 10".
std::string transactionText(char kind, const std::vector<uint8_t>& bytes) {
  std::string text(1, kind);
  char hex[4];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, " %02x", b);
    text += hex;
  }
  return text;
}

// Mirrors the bit order, for data shifted out with the lowest bit first: 0x01 becomes 0x80 and
// 0xC0 becomes 0x03.
uint8_t reversedBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i))
      r |= static_cast<uint8_t>(0x80 >> i);
  return r;
}

// The page register is the same on either page, so the chip can be switched back from both.
constexpr uint8_t kClockPageRegister = 255;
constexpr uint8_t kClockStatusRegister = 218;
constexpr uint8_t kNoAck = 1;

}  // namespace

KxcModel::KxcModel(uint16_t vendorId, uint16_t usbProductId, std::vector<uint8_t> eeprom)
    : m_firmware(std::make_shared<Fx2FirmwareModel>(vendorId, usbProductId)) {
  m_firmware->setFirmwareVersion(2, 2, 39, 0);
  m_firmware->setEepromPageSize(4);
  if (!eeprom.empty())
    m_firmware->setEeprom(eeprom);
  attach(clockChip);
  attach(expander);
  attach(sensor);
  for (uint8_t device : plainDevices)
    attach(device);
  // The loop's own reading of its divider, which the chip's procedure
  // copies back.
  m_devices[clockChip].memory[235] = 0xA5;
  m_devices[clockChip].memory[236] = 0x5A;
  m_devices[clockChip].memory[237] = 0xC3;
  for (uint16_t reg = 0; reg < 256; ++reg)
    m_firmware->setRegisterHook(reg, {nullptr, [this, reg](const std::vector<uint8_t>& bytes) {
                                        // The observer is copied under the lock and called without
                                        // it. It may therefore call this model's accessors, which
                                        // would deadlock if the mutex were still held.
                                        std::function<void(const RegisterWrite&)> observer;
                                        {
                                          std::lock_guard lock(m_mutex);
                                          m_registerWrites.push_back({reg, bytes});
                                          observer = m_registerObserver;
                                        }
                                        if (observer)
                                          observer({reg, bytes});
                                      }});
  // The two version registers answer from fields, so a later setFpgaVersions shows at the next
  // read.
  m_firmware->setRegisterHook(8, {[this](uint8_t) {
                                    std::lock_guard lock(m_mutex);
                                    return std::vector<uint8_t>{m_fpga8};
                                  },
                                  nullptr});
  m_firmware->setRegisterHook(21, {[this](uint8_t) {
                                     std::lock_guard lock(m_mutex);
                                     return std::vector<uint8_t>{m_fpga21};
                                   },
                                   nullptr});
  m_firmware->setCommand(0xF3, [this](const std::vector<uint8_t>& block) {
    std::lock_guard lock(m_mutex);
    // The block is kept even when the scripted result reports a failure, so tests can check what
    // was asked for.
    m_ohmBlocks.push_back(block);
    return Fx2FirmwareModel::Answers{{0x81, {0, m_ohmResult}}};
  });
}

void KxcModel::attach(uint8_t device) {
  m_devices[device];
  m_firmware->attachI2C(
      device, {[this, device](const std::vector<uint8_t>& data, bool) { return write(device, data); },
               [this, device](size_t length, std::vector<uint8_t>& out) {
                 return read(device, length, out);
               }});
}

// Maps a register to its memory slot. Only the clock chip has pages, chosen by bit 0 of register
// 255: register 10 on page 1 is slot 266. Register 255 itself stays in slot 255 whatever the page.
size_t KxcModel::index(uint8_t device, const Device& d, uint8_t reg) const {
  if (device != clockChip || reg == kClockPageRegister)
    return reg;
  return (d.memory[kClockPageRegister] & 1) * 256 + reg;
}

uint8_t KxcModel::write(uint8_t device, const std::vector<uint8_t>& data) {
  std::lock_guard lock(m_mutex);
  Device& d = m_devices[device];
  // Logged before the failure check, so a refused write still appears in the log, though it
  // changes neither pointer nor memory.
  d.log.push_back(transactionText('w', data));
  const size_t n = d.writes++;
  if (d.failWriteAt && *d.failWriteAt == n)
    return kNoAck;
  if (data.empty())
    return 0;
  // The first byte sets the register pointer and the others fill consecutive registers. A single
  // byte only sets the pointer, which is how a host selects where the next read begins.
  d.pointer = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    // The slot is worked out per byte because a write to the page register changes where later
    // bytes go.
    d.memory[index(device, d, d.pointer)] = data[i];
    ++d.pointer;
  }
  // The attached chip derives its pins from outputs (registers 2 and 3) and configuration (6 and
  // 7), so it is told after each acknowledged write that carries data.
  if (device == expander && m_combiPins)
    m_combiPins->registersChanged(static_cast<uint16_t>(d.memory[2] | d.memory[3] << 8),
                                  static_cast<uint16_t>(d.memory[6] | d.memory[7] << 8));
  return 0;
}

uint8_t KxcModel::readByte(uint8_t device, Device& d, uint8_t reg) {
  if (device == clockChip && reg == kClockStatusRegister) {
    ++m_statusReads;
    // Each read uses up one scripted value; once they are gone, the final value repeats.
    if (m_statusScript.empty())
      return m_statusThen;
    const uint8_t value = m_statusScript.front();
    m_statusScript.pop_front();
    return value;
  }
  if (device == expander && reg <= 1) {
    // Inputs (configuration bit set) see the pins, outputs their own level.
    const uint16_t config = static_cast<uint16_t>(d.memory[6] | d.memory[7] << 8);
    const uint16_t output = static_cast<uint16_t>(d.memory[2] | d.memory[3] << 8);
    const uint16_t pins = m_combiPins ? m_combiPins->cableLevels() : m_pins;
    // With configuration 0xFF00, pins 0xAB34 and outputs 0x0012 the input is 0xAB12: register 0
    // answers 0x12 and register 1 answers 0xAB.
    const uint16_t input = static_cast<uint16_t>((pins & config) | (output & ~config));
    return static_cast<uint8_t>(input >> (8 * reg));
  }
  return d.memory[index(device, d, reg)];
}

uint8_t KxcModel::read(uint8_t device, size_t length, std::vector<uint8_t>& out) {
  std::lock_guard lock(m_mutex);
  Device& d = m_devices[device];
  // A failed read leaves the pointer where it was, so a retry starts at the same register.
  if (d.failReads) {
    d.log.push_back("r failed");
    return kNoAck;
  }
  for (size_t i = 0; i < length; ++i)
    out.push_back(readByte(device, d, d.pointer++));
  d.log.push_back(transactionText('r', out));
  return 0;
}

std::vector<std::string> KxcModel::log(uint8_t device) const {
  std::lock_guard lock(m_mutex);
  // Looked up with find, as a const method cannot let the map insert an entry; an unknown device
  // has an empty log.
  const auto found = m_devices.find(device);
  return found == m_devices.end() ? std::vector<std::string>{} : found->second.log;
}

void KxcModel::clearLog() {
  std::lock_guard lock(m_mutex);
  // Only the texts go. Memory and write counts stay, so a failure planned with failWrite keeps its
  // place.
  for (auto& [device, d] : m_devices)
    d.log.clear();
}

uint8_t KxcModel::registerValue(uint8_t device, uint8_t reg, uint8_t page) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_devices.find(device);
  if (found == m_devices.end())
    return 0;
  // Reads the stored byte directly: it uses up no scripted clock status and does not work out the
  // expander's inputs.
  return found->second.memory[reg == kClockPageRegister ? reg : page * 256 + reg];
}

void KxcModel::setRegisterValue(uint8_t device, uint8_t reg, uint8_t value, uint8_t page) {
  std::lock_guard lock(m_mutex);
  m_devices[device].memory[reg == kClockPageRegister ? reg : page * 256 + reg] = value;
}

void KxcModel::scriptClockStatus(std::vector<uint8_t> values, uint8_t then) {
  std::lock_guard lock(m_mutex);
  m_statusScript.assign(values.begin(), values.end());
  m_statusThen = then;
  // The count restarts with the script, so clockStatusReads tells how many reads the new script
  // has seen.
  m_statusReads = 0;
}

size_t KxcModel::clockStatusReads() const {
  std::lock_guard lock(m_mutex);
  return m_statusReads;
}

void KxcModel::failWrite(uint8_t device, size_t n) {
  std::lock_guard lock(m_mutex);
  Device& d = m_devices[device];
  // Counted from now, with 0 for the next write. The write count only grows, so the failure
  // strikes once and later writes succeed.
  d.failWriteAt = d.writes + n;
}

void KxcModel::failReads(uint8_t device, bool fail) {
  std::lock_guard lock(m_mutex);
  m_devices[device].failReads = fail;
}

void KxcModel::setExpanderPins(uint16_t pins) {
  std::lock_guard lock(m_mutex);
  // These levels count only while no combi pin chip is set; with one, the expander reads the
  // chip's cable levels.
  m_pins = pins;
}

void KxcModel::setCombiPins(std::shared_ptr<UsbSim::CombiPinChip> chip) {
  std::lock_guard lock(m_mutex);
  m_combiPins = std::move(chip);
  const Device& d = m_devices[expander];
  // A newly set chip gets the present register state at once, since the host may have configured
  // the expander already. A null pointer goes back to the levels of setExpanderPins.
  if (m_combiPins)
    m_combiPins->registersChanged(static_cast<uint16_t>(d.memory[2] | d.memory[3] << 8),
                                  static_cast<uint16_t>(d.memory[6] | d.memory[7] << 8));
}

void KxcModel::attachWirelessModule(const std::shared_ptr<UsbSim::WirelessModuleI2C>& module) {
  // The FX2 answers a transfer with a status byte, 0 when acknowledged.
  constexpr uint8_t kNoAcknowledge = 1;
  UsbSim::WirelessModuleI2C::attach(
      module, [this](uint8_t device, UsbSim::WirelessModuleI2C::DeviceWrite write,
                     UsbSim::WirelessModuleI2C::DeviceRead read) {
        // The module's devices go straight to the firmware, so their transfers appear in none of
        // this model's logs.
        m_firmware->attachI2C(
            device, {[write](const std::vector<uint8_t>& data, bool) {
                       return write(data) ? uint8_t{0} : kNoAcknowledge;
                     },
                     [read](size_t length, std::vector<uint8_t>& out) {
                       return read(length, out) ? uint8_t{0} : kNoAcknowledge;
                     }});
      });
}

void KxcModel::setTemperature(double celsius) {
  std::lock_guard lock(m_mutex);
  // Signed steps of 1/256 degree, high byte first: 25.5 becomes 6528, stored as 0x19 0x80, and
  // -0.5 becomes 0xFF80. The value must lie from -128 to just below 128 to fit in 16 bits.
  const auto word = static_cast<uint16_t>(static_cast<int16_t>(std::lround(celsius * 256)));
  m_devices[sensor].memory[0] = static_cast<uint8_t>(word >> 8);
  m_devices[sensor].memory[1] = static_cast<uint8_t>(word);
}

void KxcModel::setFpgaVersions(uint8_t register8, uint8_t register21) {
  std::lock_guard lock(m_mutex);
  m_fpga8 = register8;
  m_fpga21 = register21;
}

void KxcModel::setOhmSourceResult(uint8_t result) {
  std::lock_guard lock(m_mutex);
  m_ohmResult = result;
}

std::vector<std::vector<uint8_t>> KxcModel::ohmSourceBlocks() const {
  std::lock_guard lock(m_mutex);
  return m_ohmBlocks;
}

std::vector<KxcModel::RegisterWrite> KxcModel::registerWrites() const {
  std::lock_guard lock(m_mutex);
  return m_registerWrites;
}

void KxcModel::observeRegisterWrites(std::function<void(const RegisterWrite&)> observer) {
  std::lock_guard lock(m_mutex);
  // There is a single place: a new observer replaces the last one, including the one
  // KxcGeneratorModel installs to follow the control register.
  m_registerObserver = std::move(observer);
}

void KxcModel::clearRegisterWrites() {
  std::lock_guard lock(m_mutex);
  // KxcMeasurementModel looks for the memory size in this log at a block start; after clearing, it
  // keeps its earlier size until the host writes the register again.
  m_registerWrites.clear();
}

uint64_t KxcModel::fpgaRegister(uint16_t reg, size_t length) const {
  const auto bytes = m_firmware->registerBytes(reg, length);
  uint64_t value = 0;
  // Goes from the last byte to the first, as registers are little-endian: {0x34, 0x12} gives
  // 0x1234.
  for (size_t i = bytes.size(); i-- > 0;)
    value = value << 8 | bytes[i];
  return value;
}

// Splits a transfer into an address byte and a 16-bit value, each byte mirrored back: 0x80 0x00
// 0x80 is address 1, value 1. One or two bytes left at the end are ignored.
std::vector<KxcModel::SpiWrite> KxcModel::decodeSpiTriples(const std::vector<uint8_t>& bytes) {
  std::vector<SpiWrite> writes;
  for (size_t i = 0; i + 3 <= bytes.size(); i += 3)
    writes.push_back({reversedBits(bytes[i]),
                      static_cast<uint16_t>(reversedBits(bytes[i + 1]) << 8 |
                                            reversedBits(bytes[i + 2]))});
  return writes;
}

std::vector<std::vector<KxcModel::SpiWrite>> KxcModel::converterWrites() const {
  // Keeps one inner list per SPI transfer, so tests can tell writes sent together from writes sent
  // separately.
  std::vector<std::vector<SpiWrite>> decoded;
  for (const auto& bytes : m_firmware->spiWrites(2))
    decoded.push_back(decodeSpiTriples(bytes));
  return decoded;
}

}  // namespace Zorvan::Test::Instruments
