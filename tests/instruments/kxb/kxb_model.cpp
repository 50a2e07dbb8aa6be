/*
 * Answers register, SPI, start and sample-read commands as a simulated instrument, with each
 * command handled by a function registered in the constructor. SPI transactions set the relay
 * state, a start freezes a copy of it, and later sample reads choose their values from that copy.
 * The handlers also log what they receive and consult the failure settings made by a test. All of
 * this state is guarded by m_kxbMutex, which is not recursive, so code running under it must not
 * call the public accessors.
 */
#include "instruments/kxb/kxb_model.h"

#include <cerrno>

namespace Zorvan::Test::Instruments {

namespace {

constexpr uint8_t kReplyEndpointKxb = 0x81;
constexpr uint8_t kSampleEndpointKxb = 0x86;
constexpr uint8_t kEventEndpointKxb = 0x88;
constexpr uint16_t kFpgaStatusKxb = 12;
constexpr uint8_t kFpgaRunningKxb = 0x5A;

// Works from the highest byte down, and bytes past the end of the block count as zero. The bytes
// 34 12 read as a 4-byte field give 0x1234.
uint32_t littleEndianKxb(const std::vector<uint8_t>& b, size_t offset, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | (offset + i < b.size() ? b[offset + i] : 0);
  return value;
}

// Mirrors the bit order, so 0x01 becomes 0x80 and 0xA0 becomes 0x05.
uint8_t reverseKxb(uint8_t byte) {
  uint8_t out = 0;
  for (int bit = 0; bit < 8; ++bit)
    out = static_cast<uint8_t>(out << 1 | ((byte >> bit) & 1));
  return out;
}

}  // namespace

KxbModel::KxbModel(uint16_t usbProductId, const std::vector<uint8_t>& eeprom)
    : Fx2FirmwareModel(ZORVAN_USB_VENDOR_ID, usbProductId) {
  setFirmwareVersion(2, 2, 39, 0);
  setEeprom(eeprom);
  setCommand(0x11, [this](const std::vector<uint8_t>& b) { return readRegister(b); });
  setCommand(0x12, [this](const std::vector<uint8_t>& b) { return writeRegister(b); });
  setCommand(0x24, [this](const std::vector<uint8_t>& b) { return spi(b); });
  setCommand(0x05, [this](const std::vector<uint8_t>& b) { return start(b); });
  setCommand(0x03, [this](const std::vector<uint8_t>& b) { return readSamples(b); });
}

KxbModel::Answers KxbModel::readRegister(const std::vector<uint8_t>& block) {
  const uint16_t reg = static_cast<uint16_t>((block.size() > 2 ? block[1] << 8 | block[2] : 0));
  const uint8_t length = block.size() > 3 ? block[3] : 0;
  std::lock_guard lock(m_kxbMutex);
  // Counts this read too, so the first read of a register sees 1.
  const size_t reads = ++m_reads[reg];
  std::vector<uint8_t> reply{0, 0};
  std::vector<uint8_t> data;
  if (reg == kFpgaStatusKxb) {
    // With a threshold of 3, reads one and two answer 0 and the third answers 0x5A; with no
    // threshold the running value never shows. Values stored for this register by a write or by
    // setRegister are ignored here.
    data.push_back(m_readyAfter && reads >= *m_readyAfter ? kFpgaRunningKxb : 0);
  } else if (const auto found = m_registers.find(reg); found != m_registers.end()) {
    data = found->second;
  }
  data.resize(length);
  // A failed read keeps its full length and data; only the second result byte changes.
  if (m_failReads[reg])
    reply[1] = 1;
  reply.insert(reply.end(), data.begin(), data.end());
  return {{kReplyEndpointKxb, std::move(reply)}};
}

KxbModel::Answers KxbModel::writeRegister(const std::vector<uint8_t>& block) {
  const uint16_t reg = static_cast<uint16_t>((block.size() > 2 ? block[1] << 8 | block[2] : 0));
  // The payload starts at byte 4. The min keeps the iterator inside a shorter block, which then
  // counts as an empty write.
  std::vector<uint8_t> data(block.begin() + std::min<size_t>(block.size(), 4), block.end());
  std::lock_guard lock(m_kxbMutex);
  // m_writes keeps the whole history, while m_registers holds just the latest value for later
  // reads to return.
  m_writes[reg].push_back(data);
  m_registers[reg] = std::move(data);
  return {{kReplyEndpointKxb, {0, 0}}};
}

KxbModel::Answers KxbModel::spi(const std::vector<uint8_t>& block) {
  SpiTransaction transaction{.command = block, .groups = {}, .failed = false};
  // Each group is a select byte, a count and that many bytes. The block 24 80 02 A0 01 gives
  // select 0x80, bytes A0 01 and the word 0x0580, since each byte is bit-reversed before the two
  // are joined. A count larger than the rest of the block takes what is there.
  for (size_t at = 1; at + 1 < block.size();) {
    SpiGroup group{.select = block[at], .bytes = {}, .words = {}};
    const size_t count = block[at + 1];
    at += 2;
    for (size_t i = 0; i < count && at < block.size(); ++i)
      group.bytes.push_back(block[at++]);
    for (size_t i = 0; i + 1 < group.bytes.size(); i += 2)
      group.words.push_back(
        static_cast<uint16_t>(reverseKxb(group.bytes[i]) << 8 | reverseKxb(group.bytes[i + 1])));
    transaction.groups.push_back(std::move(group));
  }
  std::lock_guard lock(m_kxbMutex);
  if (m_spiFailures > 0) {
    --m_spiFailures;
    // A failed transaction is still logged, marked as such, but the relays keep their earlier
    // state.
    transaction.failed = true;
    m_spi.push_back(std::move(transaction));
    return {{kReplyEndpointKxb, {}, -EPIPE}};
  }
  for (const SpiGroup& group : transaction.groups)
    for (int c = 0; c < 4; ++c)
      if (group.select == (0x80 >> c) && !group.bytes.empty())
        m_relays[c] = group.bytes[0];
  // Must be worked out before the transaction is moved into the log, which would leave its groups
  // unusable.
  const size_t replyLength = transaction.groups.size() == 3 ? 5 : 3;
  m_spi.push_back(std::move(transaction));
  std::vector<uint8_t> reply(replyLength, 0);
  return {{kReplyEndpointKxb, std::move(reply)}};
}

KxbModel::Answers KxbModel::start(const std::vector<uint8_t>& block) {
  std::lock_guard lock(m_kxbMutex);
  // Taken before the block is logged, so the first start has index 0. The index is the log's size,
  // so clearLogs restarts the numbering that failStart refers to.
  const size_t index = m_starts.size();
  m_starts.push_back(block);
  // The memory holds what the front ends showed while this measurement ran.
  m_measuredRelays = m_relays;
  // A failed start has already been logged and has frozen the relays, but it returns before arming
  // and sends no events.
  if (m_failStart && *m_failStart == index)
    return {{kReplyEndpointKxb, {0, 1}}};
  armLocked();
  const bool stream = block.size() > 1 && (block[1] & 1) != 0;
  if (m_autoEvents && !stream)
    return {{kReplyEndpointKxb, {0, 0}},
            {kEventEndpointKxb, {eventTriggered}},
            {kEventEndpointKxb, {eventDataReady}}};
  return {{kReplyEndpointKxb, {0, 0}}};
}

// The caller holds m_kxbMutex. For channels 0 to 3 a constant wins over a level set for the
// measured relay state; then comes the sample source, and last the numbered samples. After
// setLevelForRelay(0, 5, 1000), a start with relay state 5 on channel 0 makes its samples 1000,
// even if the relay is switched afterwards. The source runs under the lock, so it must not call
// back into the locking methods.
uint16_t KxbModel::sampleAt(uint8_t channel, uint32_t address) const {
  if (channel < 4) {
    if (m_constant[channel])
      return *m_constant[channel];
    const auto level = m_levels.find({channel, m_measuredRelays[channel]});
    if (level != m_levels.end())
      return level->second;
  }
  return m_sampleSource ? m_sampleSource(channel, address) : sampleValue(channel, address);
}

void KxbModel::setSampleSource(UsbSim::SampleSource source) {
  std::lock_guard lock(m_kxbMutex);
  m_sampleSource = std::move(source);
}

KxbModel::Answers KxbModel::readSamples(const std::vector<uint8_t>& block) {
  const uint8_t channel = block.size() > 1 ? block[1] : 0;
  const uint32_t start = littleEndianKxb(block, 2, 4);
  const uint32_t count = littleEndianKxb(block, 6, 4);
  const uint8_t width = block.size() > 10 ? block[10] : 1;
  std::lock_guard lock(m_kxbMutex);
  // Logged before the failure check, with the length in bytes, so refused reads appear too.
  m_sampleReads.push_back({channel, start, count * width});
  if (m_failSampleReads)
    return {{kReplyEndpointKxb, {0, 1}}};
  // The driver asks one byte per sample and a count of bytes: the memory
  // answers 16-bit samples for that many bytes.
  std::vector<uint8_t> data;
  data.reserve(size_t{count} * width);
  for (uint32_t i = 0; data.size() < size_t{count} * width; ++i) {
    const uint16_t value = sampleAt(channel, start + i);
    data.push_back(static_cast<uint8_t>(value));
    data.push_back(static_cast<uint8_t>(value >> 8));
  }
  // Samples are added two bytes at a time, so an odd length overshoots by one. A count of 5 at
  // width 1 builds three samples, 6 bytes, and is cut to 5.
  data.resize(size_t{count} * width);
  return {{kSampleEndpointKxb, std::move(data)}, {kReplyEndpointKxb, {0, 0}}};
}

void KxbModel::setFpgaReadyAfter(std::optional<size_t> reads) {
  std::lock_guard lock(m_kxbMutex);
  m_readyAfter = reads;
}

void KxbModel::failRegisterReads(uint16_t reg, bool fail) {
  std::lock_guard lock(m_kxbMutex);
  m_failReads[reg] = fail;
}

void KxbModel::setRegister(uint16_t reg, std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_kxbMutex);
  m_registers[reg] = std::move(bytes);
}

void KxbModel::failSpi(size_t count) {
  std::lock_guard lock(m_kxbMutex);
  m_spiFailures = count;
}

void KxbModel::setLevelForRelay(uint8_t channel, uint8_t relay, uint16_t level) {
  std::lock_guard lock(m_kxbMutex);
  m_levels[{channel, relay}] = level;
}

void KxbModel::setConstantSample(uint8_t channel, std::optional<uint16_t> level) {
  std::lock_guard lock(m_kxbMutex);
  // at() throws std::out_of_range for a channel it does not hold. Passing nullopt removes the
  // constant, so levels and the source apply again.
  m_constant.at(channel) = level;
}

void KxbModel::setAutoEvents(bool on) {
  std::lock_guard lock(m_kxbMutex);
  m_autoEvents = on;
}

void KxbModel::failSampleReads(bool fail) {
  std::lock_guard lock(m_kxbMutex);
  m_failSampleReads = fail;
}

void KxbModel::failStart(size_t k) {
  std::lock_guard lock(m_kxbMutex);
  m_failStart = k;
}

size_t KxbModel::registerReads(uint16_t reg) const {
  std::lock_guard lock(m_kxbMutex);
  // Uses find because operator[] would insert an entry, which a const method cannot do; a register
  // not yet read counts as 0.
  const auto found = m_reads.find(reg);
  return found == m_reads.end() ? 0 : found->second;
}

std::vector<std::vector<uint8_t>> KxbModel::registerWrites(uint16_t reg) const {
  std::lock_guard lock(m_kxbMutex);
  const auto found = m_writes.find(reg);
  return found == m_writes.end() ? std::vector<std::vector<uint8_t>>{} : found->second;
}

std::vector<KxbModel::SpiTransaction> KxbModel::spiTransactions() const {
  std::lock_guard lock(m_kxbMutex);
  return m_spi;
}

std::vector<std::vector<uint8_t>> KxbModel::starts() const {
  std::lock_guard lock(m_kxbMutex);
  return m_starts;
}

std::array<uint8_t, 4> KxbModel::relays() const {
  std::lock_guard lock(m_kxbMutex);
  return m_relays;
}

std::vector<KxbModel::SampleRead> KxbModel::sampleReads() const {
  std::lock_guard lock(m_kxbMutex);
  return m_sampleReads;
}

// Register values, relay states, levels and failure settings survive.
void KxbModel::clearLogs() {
  std::lock_guard lock(m_kxbMutex);
  m_spi.clear();
  m_starts.clear();
  m_sampleReads.clear();
  m_writes.clear();
  // Also restarts the count behind the FPGA status, so with a threshold above 1 the register
  // answers 0 again until enough new reads have come.
  m_reads.clear();
}

}  // namespace Zorvan::Test::Instruments
