/*
 * Wraps the firmware's start, register read and memory read commands so that a test decides what
 * each measurement yields. A block start picks the next script, loads its segments into a FIFO and
 * notes the memory size; reading register 2 then pops a record whose other fields the following
 * register reads return. Memory reads compute their samples on the fly from the script's function.
 * Test settings, counters and logs share one mutex with the handlers, which take the KxcModel's
 * lock inside their own, so code holding the KxcModel's lock must not call in here.
 */
#include "instruments/kxc/kxc_measurement_model.h"

#include <cerrno>

namespace Zorvan::Test::Instruments {
namespace {

constexpr uint8_t kReplyEndpoint = 0x81;
constexpr uint8_t kSampleEndpoint = 0x86;
constexpr uint16_t kMemoryRegister = 0x5D;
constexpr uint16_t kNotMeasuredRegister = 10;

// Bytes past the end count as 0, so a short command block gives smaller values instead of an
// out-of-range access.
uint32_t littleEndian(const std::vector<uint8_t>& b, size_t offset, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | (offset + i < b.size() ? b[offset + i] : 0);
  return value;
}

void appendLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, uint8_t length) {
  for (uint8_t i = 0; i < length; ++i)
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// The previous handlers are fetched in the initialisers, before the body replaces them. Fetched
// afterwards, they would be this object's own lambdas and call themselves without end.
KxcMeasurementModel::KxcMeasurementModel(KxcModel& model)
    : m_model(model),
      m_start(model.firmware()->command(0x05)),
      m_readRegister(model.firmware()->command(0x11)) {
  model.firmware()->setCommand(0x05, [this](const auto& block) { return start(block); });
  model.firmware()->setCommand(0x11, [this](const auto& block) { return readRegister(block); });
  model.firmware()->setCommand(0x03, [this](const auto& block) { return readMemory(block); });
}

KxcMeasurementModel::Samples KxcMeasurementModel::levels(uint16_t selector0, uint16_t selector1,
                                                         uint16_t selector2) {
  return [=](uint8_t selector, uint32_t, uint32_t) {
    return selector == 0 ? selector0 : selector == 1 ? selector1 : selector2;
  };
}

void KxcMeasurementModel::setScripts(std::vector<Script> scripts) {
  std::lock_guard lock(m_mutex);
  // The running script stays in force until the next block start, which takes the first of the new
  // ones because the count begins again.
  m_scripts = std::move(scripts);
  m_blockStarts = 0;
}

Fx2FirmwareModel::Answers KxcMeasurementModel::start(const std::vector<uint8_t>& block) {
  {
    std::lock_guard lock(m_mutex);
    ++m_starts;
    // Logged for refused starts too, so entry k belongs to the k-th start command of either kind.
    m_clockTransactions.push_back(m_model.log(KxcModel::clockChip).size());
    // Equality refuses exactly one start. It returns before the script advances, so a retry gets
    // the script the refused start would have had.
    if (m_refuseAt && *m_refuseAt == m_starts)
      return {{kReplyEndpoint, {0, 1}}};
    const bool stream = block.size() > 1 && (block[1] & 1) != 0;
    // A start with the stream bit keeps the current script, FIFO and memory size and is only
    // passed on.
    if (!stream) {
      if (!m_scripts.empty())
        m_current = m_scripts[std::min(m_blockStarts, m_scripts.size() - 1)];
      ++m_blockStarts;
      m_fifo.assign(m_current.segments.begin(), m_current.segments.end());
      m_head = {};
      // The start's memory size, from the register write that set it.
      for (const auto& write : m_model.registerWrites())
        if (write.reg == kMemoryRegister && write.bytes.size() >= 4)
          m_period = 4 * littleEndian(write.bytes, 0, 4);
    }
  }
  // Passed on outside the lock and only now, so the records are in place before the firmware's
  // handler acts on the start.
  return m_start(block);
}

Fx2FirmwareModel::Answers KxcMeasurementModel::readRegister(const std::vector<uint8_t>& block) {
  const auto reg = static_cast<uint16_t>(block.size() > 2 ? block[1] << 8 | block[2] : 0);
  const uint8_t length = block.size() > 3 ? block[3] : 0;
  uint32_t value = 0;
  {
    std::lock_guard lock(m_mutex);
    switch (reg) {
      case 2:
        ++m_recordReads;
        m_head = {};
        // An empty FIFO leaves the cleared record, so reads beyond the last segment answer zeros
        // rather than the previous record.
        if (!m_fifo.empty()) {
          m_head = m_fifo.front();
          m_fifo.pop_front();
        }
        value = m_head.address;
        break;
      case 22:
        value = m_head.syncWord;
        break;
      case 1:
        value = m_head.channelBits;
        break;
      case 9:
        value = m_head.externalBits;
        break;
      case 16:
        value = m_head.generatorBits;
        break;
      case 20:
        value = m_head.status;
        break;
      case kNotMeasuredRegister:
        value = m_current.notMeasured;
        break;
      default:
        // Registers not scripted here go to the previous handler and are not touched by the fault
        // below.
        return m_readRegister(block);
    }
    // Checked after the switch so that the register 2 read that reaches the count fails itself, as
    // does each scripted register read after it.
    if (m_faultAt && m_recordReads >= *m_faultAt) {
      if (m_fault == Fault::Unplug)
        return {{kReplyEndpoint, {}, 0, true}};
      return {{kReplyEndpoint, {0, 1}}};
    }
  }
  std::vector<uint8_t> bytes{0, 0};
  appendLittleEndian(bytes, value, length);
  return {{kReplyEndpoint, std::move(bytes)}};
}

Fx2FirmwareModel::Answers KxcMeasurementModel::readMemory(const std::vector<uint8_t>& block) {
  const uint8_t selector = block.size() > 1 ? block[1] : 0;
  const uint32_t address = littleEndian(block, 2, 4);
  const uint32_t words = littleEndian(block, 6, 4);
  const uint8_t width = block.size() > 10 ? block[10] : 2;
  std::vector<uint8_t> data;
  {
    std::lock_guard lock(m_mutex);
    m_dataReads.push_back({selector, address, words});
    const uint32_t perSegment = selector == 0 ? m_period : m_period / 2;
    const uint64_t firstSegment = m_period == 0 ? 0 : uint64_t{address} * 4 / m_period;
    data.reserve(size_t{words} * width);
    for (uint32_t w = 0; w < words; ++w) {
      // Example with X = 1024 and selector 1, so 512 words per segment: address 256 is segment 1,
      // and word 600 of the read falls in segment 2 at index 88. The index counts from the start
      // of the read, so the address should be a segment's beginning.
      const auto segment = static_cast<uint32_t>(firstSegment + (perSegment ? w / perSegment : 0));
      const uint32_t index = perSegment ? w % perSegment : w;
      const uint16_t value = m_current.samples ? m_current.samples(selector, segment, index)
                                               : numberedSample(selector, segment, index);
      // Samples have 16 bits; wider words are filled up with zero bytes.
      for (uint8_t k = 0; k < width; ++k)
        data.push_back(k < 2 ? static_cast<uint8_t>(value >> (8 * k)) : 0);
    }
  }
  return {{kSampleEndpoint, std::move(data)}, {kReplyEndpoint, {0, 0}}};
}

std::vector<KxcMeasurementModel::DataRead> KxcMeasurementModel::dataReads() const {
  std::lock_guard lock(m_mutex);
  return m_dataReads;
}

size_t KxcMeasurementModel::recordReads() const {
  std::lock_guard lock(m_mutex);
  return m_recordReads;
}

void KxcMeasurementModel::faultAtRecordRead(size_t n, Fault fault) {
  std::lock_guard lock(m_mutex);
  // Compared with the count after it has gone up, so n = 1 hits the next register 2 read.
  m_faultAt = m_recordReads + n;
  m_fault = fault;
}

void KxcMeasurementModel::refuseStart(size_t n) {
  std::lock_guard lock(m_mutex);
  m_refuseAt = m_starts + n;
}

std::vector<size_t> KxcMeasurementModel::clockTransactionsAtStarts() const {
  std::lock_guard lock(m_mutex);
  return m_clockTransactions;
}

size_t KxcMeasurementModel::blockStarts() const {
  std::lock_guard lock(m_mutex);
  return m_blockStarts;
}

}  // namespace Zorvan::Test::Instruments
