/*
 * Simulates the five microcontrollers and the ADC and clock-chip words of an instrument behind its
 * FX3. The constructor hooks handlers into the base model's I2C bus, registers and command stream.
 * A 0x66 stream packet goes to the microcontroller that register 3 selects, where its instructions
 * drive a flash state machine; replies queue up until the host polls register 20 and fetches them
 * through register 21. The handlers here take no lock themselves, while the setters and getters
 * lock m_mutex.
 */
#include "instruments/kxf/kxf_model.h"

#include <algorithm>

namespace Zorvan::Test::Instruments {
namespace {

constexpr uint8_t kKxfModelFlashData = 0xB4;
constexpr uint8_t kKxfModelFlashControl = 0x02;
constexpr uint8_t kKxfModelFlashOk = 0x0D;
constexpr uint16_t kKxfModelVersionAddress = 0xF9F0;

// At least 32 bytes, rounded up to a multiple of 4: 10 gives 32, 33 gives 36.
size_t kxfModelPacketLength(size_t n) { return (std::max<size_t>(32, n) + 3) & ~size_t{3}; }

}  // namespace

KxfModel::KxfModel(uint16_t vendorId, uint16_t productId)
    : Fx3FirmwareModel(vendorId, productId) {
  for (int i = 0; i < 4; ++i)
    m_targets[static_cast<size_t>(i)].version = {2, 0, 2, 0};
  m_targets[4].version = {1, 0, 1, 0};
  setRegisterValue(2, 0x34);
  setRegisterValue(3, 0x00);
  setRegisterValue(26, 0x78);
  setRegisterValue(27, 0x56);
  for (uint8_t i = 0; i < 5; ++i) {
    const uint8_t device = static_cast<uint8_t>(firstBusyBee + i);
    attachI2C(device,
              {[this, i](const std::vector<uint8_t>& data) {
                 auto& t = m_targets[i];
                 t.i2cWrites.push_back(data);
                 // The first byte is the register number and the rest replace its stored bytes, so
                 // a write of the number alone, as before a read, leaves the entry empty.
                 if (!data.empty())
                   t.registers[data[0]].assign(data.begin() + 1, data.end());
                 // The main microcontroller also runs the combining bus:
                 // levels in register 22, directions in 24.
                 if (i == 4 && data.size() >= 3 && (data[0] == 22 || data[0] == 24)) {
                   // Low byte first: 22, 0x34, 0x12 stores 0x1234.
                   m_combi[data[0]] = static_cast<uint16_t>(data[1] | data[2] << 8);
                   ++m_combiWrites;
                   if (m_combiPins)
                     m_combiPins->registersChanged(m_combi[22], m_combi[24]);
                 }
                 return true;
               },
               [this, i](size_t length, std::vector<uint8_t>& out) {
                 auto& t = m_targets[i];
                 // A read has no register number of its own; it takes the first byte of the last
                 // write, or 0 without one.
                 const auto pointer = t.i2cWrites.empty() || t.i2cWrites.back().empty()
                                        ? uint8_t{0}
                                        : t.i2cWrites.back()[0];
                 if (pointer == 16 && !t.versionReadable)
                   return false;
                 if (i == 4 && (pointer == 22 || pointer == 24)) {
                   // Bits set in register 24 read back the written level, the others the input
                   // level. With 22 at 0xFFFF, 24 at 0x00FF and inputs 0x1200, the host reads
                   // 0x12FF.
                   uint16_t value = m_combi[pointer];
                   // Input pins show what the cable gives them.
                   if (pointer == 22)
                     value = static_cast<uint16_t>(
                       (value & m_combi[24]) |
                       ((m_combiPins ? m_combiPins->cableLevels() : m_combiInputs) &
                        ~m_combi[24]));
                   out = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
                 }
                 if (pointer == 16)
                   out = {t.version[3], t.version[2], t.version[1], t.version[0]};
                 // Comes last so that a value from setMainRegister overrides the answers built
                 // above.
                 if (const auto main = m_mainRegisters.find(pointer);
                     i == 4 && main != m_mainRegisters.end())
                   out = main->second;
                 // Cuts or zero-pads to the length asked for, so registers without an answer read
                 // as zeros.
                 out.resize(length, 0);
                 return true;
               }});
  }
  setRegisterHook(3, {nullptr, [this](uint8_t value) { m_select = value; }});
  setRegisterHook(20, {[this] { return replyState(); }, nullptr});
  setRegisterHook(21, {[this] { return popReply(); }, nullptr});
  setStreamEntry(0x66, [this](const uint8_t* b, size_t n) { return c2Packet(b, n); });
  setStreamEntry(0x70, [this](const uint8_t* b, size_t n) -> size_t {
    if (n < 8)
      return 0;
    // ADC words hold an 8-bit register and a 16-bit value, high byte first; clock words a 16-bit
    // register and an 8-bit value. Other words are consumed without effect.
    if (b[1] == 0x05 && b[4] == 0x02) {
      const auto value = static_cast<uint16_t>(b[6] << 8 | b[7]);
      m_adc[b[5]] = value;
      m_adcWrites.emplace_back(b[5], value);
    } else if (b[1] == 0x0A && b[4] == 0x01) {
      const auto reg = static_cast<uint16_t>(b[5] << 8 | b[6]);
      m_clock[reg] = b[7];
      m_clockWrites.emplace_back(reg, b[7]);
    }
    return 8;
  });
  // The delay block writes register 8 entry by entry; each write starts a
  // new alignment.
  setRegisterHook(8, {[this] {
                         // Counted before the comparison: with the default of 3, three reads show
                         // no alignment and the fourth shows 0x20.
                         ++m_readsSinceEntry;
                         const bool aligned =
                           m_alignmentReads && m_readsSinceEntry > *m_alignmentReads;
                         return static_cast<uint8_t>((aligned ? 0x20 : 0x00) | m_status);
                       },
                       [this](uint8_t value) {
                         m_registerEntries.emplace_back(8, value);
                         m_readsSinceEntry = 0;
                       }});
  installAcquisition();
}

size_t KxfModel::c2Packet(const uint8_t* bytes, size_t available) {
  if (available < 8)
    return 0;
  const size_t n = bytes[2];
  // Byte 2 counts the instruction bytes after the 8-byte header. With 30 of them the packet takes
  // 40 bytes, and nothing runs until all are there.
  const size_t whole = kxfModelPacketLength(n + 8);
  if (whole > available)
    return 0;
  // Register 3 routes the port to exactly one target, or to none.
  int index = -1;
  // The match is exact: 0x04 selects target 2, while 0x06 selects none and the instructions are
  // dropped.
  for (int i = 0; i < 5; ++i)
    if (m_select == (1u << i))
      index = i;
  if (index >= 0) {
    const uint8_t* at = bytes + 8;
    const uint8_t* end = bytes + 8 + n;
    while (at < end)
      c2Instruction(m_targets[static_cast<size_t>(index)], at, end);
  }
  return available;
}

// Runs one instruction and moves the caller's cursor past its operands, which is what ends the
// loop in c2Packet.
void KxfModel::c2Instruction(BusyBeeTarget& t, const uint8_t*& at, const uint8_t* end) {
  const uint8_t op = *at++;
  switch (op) {
    case 0x00: {
      // The count byte is one less than the count: 0 reads one byte, 0xFF reads 256.
      const int count = (at < end ? *at++ : 0) + 1;
      for (int i = 0; i < count; ++i)
        m_replies.push_back(c2DataRead(t));
      break;
    }
    case 0x01: {
      const int count = (at < end ? *at++ : 0) + 1;
      for (int i = 0; i < count && at < end; ++i)
        c2DataWrite(t, *at++);
      break;
    }
    case 0x02:
      // Only reports the flag; reading the flash data register is what clears it.
      m_replies.push_back(static_cast<uint8_t>(t.outReady ? 0x01 : 0x00));
      break;
    case 0x03:
      if (at < end)
        t.address = *at++;
      break;
    case 0x04: c2Reset(t); break;
    // The operand length of an unknown instruction can't be told, so the rest of the packet is
    // skipped.
    default: at = end; break;
  }
}

// Ends the halt, so the halt sequence must be sent again before further flash commands. The
// version comes from flash only once a block has been programmed; until then the one set by
// setBusyBeeVersion stays.
void KxfModel::c2Reset(BusyBeeTarget& t) {
  t.halted = false;
  t.controlSequence.clear();
  t.state = BusyBeeTarget::Flash::Idle;
  t.outReady = false;
  ++t.restarts;
  if (t.programmed)
    std::copy_n(t.flash.begin() + kKxfModelVersionAddress, 4, t.version.begin());
}

uint8_t KxfModel::c2DataRead(BusyBeeTarget& t) {
  using Flash = BusyBeeTarget::Flash;
  switch (t.address) {
    case 0x00: return t.deviceId;
    case 0x01: return t.revisionId;
    case kKxfModelFlashData:
      if (!t.outReady)
        return 0;
      t.outReady = false;
      // Fetching the response to a command opens its next phase: key bytes for an erase, address
      // bytes for a block write. The response that ends an operation finds the state Idle and
      // leaves it there.
      if (t.state == Flash::Response)
        t.state = t.erasing ? Flash::Key1 : Flash::AddressHigh;
      return kKxfModelFlashOk;
    default: return 0;
  }
}

void KxfModel::c2DataWrite(BusyBeeTarget& t, uint8_t value) {
  using Flash = BusyBeeTarget::Flash;
  if (t.address == kKxfModelFlashControl) {
    t.controlSequence.push_back(value);
    const std::vector<uint8_t> halt{0x02, 0x04, 0x01};
    // Only the last three control bytes count, so earlier ones don't prevent the halt.
    if (t.controlSequence.size() >= 3 &&
        std::equal(halt.begin(), halt.end(), t.controlSequence.end() - 3))
      t.halted = true;
    return;
  }
  if (t.address != kKxfModelFlashData || !t.halted)
    return;
  switch (t.state) {
    case Flash::Idle:
      if (value == 0x03 || value == 0x07) {
        t.erasing = value == 0x03;
        t.state = Flash::Response;
        t.outReady = true;
      }
      break;
    // Bytes sent before the response is fetched are ignored.
    case Flash::Response: break;
    // A wrong key byte drops the erase with the flash untouched and no response ready.
    case Flash::Key1: t.state = value == 0xDE ? Flash::Key2 : Flash::Idle; break;
    case Flash::Key2: t.state = value == 0xAD ? Flash::Key3 : Flash::Idle; break;
    case Flash::Key3:
      if (value == 0xA5) {
        t.flash.fill(0xFF);
        t.outReady = true;
      }
      t.state = Flash::Idle;
      break;
    case Flash::AddressHigh:
      t.blockAddress = static_cast<uint16_t>(value << 8);
      t.state = Flash::AddressLow;
      break;
    case Flash::AddressLow:
      t.blockAddress = static_cast<uint16_t>(t.blockAddress | value);
      t.state = Flash::Count;
      break;
    case Flash::Count:
      // A count byte of 0 stands for a full 256-byte block.
      t.blockRemaining = value == 0 ? 256 : value;
      t.block.clear();
      t.state = Flash::Data;
      break;
    case Flash::Data:
      t.block.push_back(value);
      // The flash changes only when the last byte arrives, so an unfinished block leaves no trace.
      // The cast wraps addresses past 0xFFFF to 0.
      if (--t.blockRemaining == 0) {
        // Flash only clears bits.
        for (size_t i = 0; i < t.block.size(); ++i)
          t.flash[static_cast<uint16_t>(t.blockAddress + i)] &= t.block[i];
        t.programmed = true;
        t.outReady = true;
        t.state = Flash::Idle;
      }
      break;
  }
}

uint8_t KxfModel::replyState() {
  if (m_replies.empty() || !m_replyPolls)
    return 0x01;
  // With 2 polls set, two reads give 0x01 and the third 0x00. Polls of an empty queue are not
  // counted.
  if (m_pollsSeen++ < *m_replyPolls)
    return 0x01;
  return 0x00;
}

uint8_t KxfModel::popReply() {
  // Each reply must be polled for afresh.
  m_pollsSeen = 0;
  if (m_replies.empty())
    return 0;
  const uint8_t value = m_replies.front();
  m_replies.pop_front();
  return value;
}

// An index outside 0 to 4, negative ones included, throws std::out_of_range.
void KxfModel::setBusyBeeVersion(int index, std::array<uint8_t, 4> version) {
  std::lock_guard lock(m_mutex);
  m_targets.at(static_cast<size_t>(index)).version = version;
}

void KxfModel::setBusyBeeVersionReadable(int index, bool readable) {
  std::lock_guard lock(m_mutex);
  m_targets.at(static_cast<size_t>(index)).versionReadable = readable;
}

void KxfModel::setBusyBeeDeviceId(int index, uint8_t id) {
  std::lock_guard lock(m_mutex);
  m_targets.at(static_cast<size_t>(index)).deviceId = id;
}

void KxfModel::setReplyPolls(std::optional<int> polls) {
  std::lock_guard lock(m_mutex);
  m_replyPolls = polls;
}

void KxfModel::setAlignmentReads(std::optional<int> reads) {
  std::lock_guard lock(m_mutex);
  m_alignmentReads = reads;
}

// Returns a snapshot, flash included, that later traffic doesn't change.
BusyBeeTarget KxfModel::busyBee(int index) const {
  std::lock_guard lock(m_mutex);
  return m_targets.at(static_cast<size_t>(index));
}

std::map<uint8_t, uint16_t> KxfModel::adcRegisters() const {
  std::lock_guard lock(m_mutex);
  return m_adc;
}

std::vector<std::pair<uint8_t, uint16_t>> KxfModel::adcWrites() const {
  std::lock_guard lock(m_mutex);
  return m_adcWrites;
}

std::vector<std::pair<uint16_t, uint8_t>> KxfModel::clockWrites() const {
  std::lock_guard lock(m_mutex);
  return m_clockWrites;
}

std::vector<std::pair<uint8_t, uint8_t>> KxfModel::registerEntries() const {
  std::lock_guard lock(m_mutex);
  return m_registerEntries;
}

// Gives register 22 as written, without the input levels that an I2C read mixes in.
uint16_t KxfModel::combiRegister(uint8_t reg) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_combi.find(reg);
  return found == m_combi.end() ? 0 : found->second;
}

void KxfModel::setCombiInputs(uint16_t levels) {
  std::lock_guard lock(m_mutex);
  m_combiInputs = levels;
}

// Tells the chip the current registers at once, with m_mutex held, so it needn't wait for the next
// write. A null chip brings back the levels of setCombiInputs.
void KxfModel::setCombiPins(std::shared_ptr<UsbSim::CombiPinChip> chip) {
  std::lock_guard lock(m_mutex);
  m_combiPins = std::move(chip);
  if (m_combiPins)
    m_combiPins->registersChanged(m_combi[22], m_combi[24]);
}

void KxfModel::attachWirelessModule(const std::shared_ptr<UsbSim::WirelessModuleI2C>& module) {
  UsbSim::WirelessModuleI2C::attach(
    module, [this](uint8_t device, UsbSim::WirelessModuleI2C::DeviceWrite write,
                   UsbSim::WirelessModuleI2C::DeviceRead read) {
      attachI2C(device, {std::move(write), std::move(read)});
    });
}

size_t KxfModel::combiWrites() const {
  std::lock_guard lock(m_mutex);
  return m_combiWrites;
}

std::vector<std::vector<uint8_t>> KxfModel::i2cWritesTo(int index) const {
  std::lock_guard lock(m_mutex);
  return m_targets.at(static_cast<size_t>(index)).i2cWrites;
}

}  // namespace Zorvan::Test::Instruments
