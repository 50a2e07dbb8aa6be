/*
 * Plays the generator side of a KxcModel for the host. I2C writes land in the DAC codes and the
 * output stage registers, control register writes drive a running, stopping or idle state that
 * status reads report, and a waveform upload replaces the sample memory. The constructor hooks
 * these paths into the firmware with callbacks that hold this object, so it must outlive the
 * traffic. Hooks and test accessors share one mutex, while clockWrites works from the KxcModel's
 * transaction log instead.
 */
#include "instruments/kxc/kxc_generator_model.h"

#include <sstream>
#include <stdexcept>

namespace Zorvan::Test::Instruments {
namespace {

constexpr uint16_t kStatusRegister = 18;
constexpr uint16_t kControlRegister = 71;
constexpr uint8_t kEnableEventCommand = 0x41;
constexpr uint8_t kStatusRunning = 1;
constexpr uint8_t kStatusIdle = 2;
constexpr uint8_t kStatusStopping = 0;

constexpr uint8_t kClockHead[8] = {0x98, 0xFD, 0xFF, 0xFF, 0xBF, 0x00, 0x00, 0x00};
constexpr uint8_t kClockTail[8] = {0x80, 0xF3, 0xFF, 0x3F, 0x06, 0x00, 0x00, 0x00};

// Turns a logged transaction back into its bytes: "w 3f 10" gives {0x3F, 0x10}. Reads and empty
// entries give no bytes, so they can never equal an expected write.
std::vector<uint8_t> loggedWrite(const std::string& entry) {
  std::vector<uint8_t> bytes;
  if (entry.empty() || entry[0] != 'w')
    return bytes;
  std::istringstream in(entry.substr(1));
  std::string hex;
  while (in >> hex)
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
  return bytes;
}

}  // namespace

KxcGeneratorModel::KxcGeneratorModel(KxcModel& model) : m_model(model) {
  const auto& firmware = model.firmware();
  for (uint8_t device : {dac, outputStage})
    firmware->attachI2C(device, {[this, device](const std::vector<uint8_t>& data, bool) {
                                   return write(device, data);
                                 },
                                 [](size_t length, std::vector<uint8_t>& out) {
                                   out.assign(length, 0);
                                   return uint8_t{0};
                                 }});
  firmware->setRegisterHook(kStatusRegister, {[this](uint8_t) { return status(); }, nullptr});
  model.observeRegisterWrites([this](const KxcModel::RegisterWrite& w) { registerWritten(w); });
  firmware->setGeneratorDataHook([this](const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    m_memory.resize(bytes.size() / 2);
    // Samples arrive low byte first: 0x34 0x12 becomes 0x1234. An odd last byte is dropped by the
    // halved size.
    for (size_t i = 0; i < m_memory.size(); ++i)
      m_memory[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    ++m_uploads;
  });
  firmware->setCommand(kEnableEventCommand, [this](const std::vector<uint8_t>& block) {
    std::lock_guard lock(m_mutex);
    m_eventEnabled = block.size() > 1 && block[1] != 0;
    return Fx2FirmwareModel::Answers{{0x81, {0, 0}}};
  });
}

uint8_t KxcGeneratorModel::write(uint8_t device, const std::vector<uint8_t>& data) {
  std::lock_guard lock(m_mutex);
  if (data.empty())
    return 0;
  const uint8_t reg = data[0];
  if (device == dac && data.size() == 3 && reg < 4) {
    // The 12-bit code sits in the upper bits of the two bytes: 0xAB 0xC0 is 0xABC0, shifted down
    // to 0xABC.
    const auto code = static_cast<uint16_t>((data[1] << 8 | data[2]) >> 4);
    m_dac[reg] = code;
    m_stageWrites.push_back({device, reg, code});
  } else if (device == outputStage && data.size() == 2) {
    m_stage[reg] = data[1];
    m_stageWrites.push_back({device, reg, data[1]});
  } else {
    return 1;  // not acknowledged: no such transfer on this device
  }
  return 0;
}

void KxcGeneratorModel::registerWritten(const KxcModel::RegisterWrite& w) {
  if (w.reg != kControlRegister || w.bytes.empty())
    return;
  std::lock_guard lock(m_mutex);
  const uint8_t value = w.bytes[0];
  if (value & 0x80) {
    m_status = value == 0x82 ? kStatusIdle : kStatusRunning;
  } else if (value == 0) {
    // A stop does not reach idle here: status reads have to carry it there, counted from this
    // write. Writing 0 again restarts the count.
    m_status = kStatusStopping;
    m_readsSinceStop = 0;
  } else if (m_status != kStatusStopping) {
    m_status = kStatusIdle;
  }
}

std::vector<uint8_t> KxcGeneratorModel::status() {
  std::lock_guard lock(m_mutex);
  ++m_statusReads;
  if (m_status == kStatusStopping) {
    // Tested before counting, so 0 makes the first read idle, while 2 lets two reads answer
    // stopping and the third idle. Without a value the state stays stopping.
    if (m_idleAfter && m_readsSinceStop >= *m_idleAfter)
      m_status = kStatusIdle;
    ++m_readsSinceStop;
  }
  return {m_status};
}

std::vector<KxcGeneratorModel::StageWrite> KxcGeneratorModel::stageWrites() const {
  std::lock_guard lock(m_mutex);
  return m_stageWrites;
}

void KxcGeneratorModel::clearStageWrites() {
  std::lock_guard lock(m_mutex);
  m_stageWrites.clear();
}

uint16_t KxcGeneratorModel::dacCode(uint8_t reg) const {
  std::lock_guard lock(m_mutex);
  return reg < 4 ? m_dac[reg] : 0;
}

uint8_t KxcGeneratorModel::stageRegister(uint8_t reg) const {
  std::lock_guard lock(m_mutex);
  return m_stage[reg];
}

void KxcGeneratorModel::scriptIdleAfter(std::optional<size_t> reads) {
  std::lock_guard lock(m_mutex);
  m_idleAfter = reads;
  m_statusReads = 0;
}

size_t KxcGeneratorModel::statusReads() const {
  std::lock_guard lock(m_mutex);
  return m_statusReads;
}

std::vector<uint16_t> KxcGeneratorModel::memory() const {
  std::lock_guard lock(m_mutex);
  return m_memory;
}

size_t KxcGeneratorModel::uploads() const {
  std::lock_guard lock(m_mutex);
  return m_uploads;
}

std::vector<KxcGeneratorModel::ClockWrite> KxcGeneratorModel::clockWrites() const {
  const std::vector<std::string> log = m_model.log(KxcModel::clockChip);
  std::vector<ClockWrite> writes;
  for (size_t i = 0; i < log.size(); ++i) {
    const std::vector<uint8_t> bytes = loggedWrite(log[i]);
    // A tuning block is 8 head bytes, 7 tuning bytes and 8 tail bytes. The first head byte is the
    // register address, so blocks aimed at other registers are passed over, not rejected.
    if (bytes.size() != 23 || bytes[0] != kClockHead[0])
      continue;
    for (size_t k = 0; k < 8; ++k)
      if (bytes[k] != kClockHead[k] || bytes[15 + k] != kClockTail[k])
        throw std::runtime_error("clock block with wrong fixed bytes: " + log[i]);
    uint64_t w = 0;
    // The seven tuning bytes come highest first and form a 56-bit value.
    for (size_t k = 8; k < 15; ++k)
      w = w << 8 | bytes[k];
    // The three writes to register 63 must be the very next log entries; even a read between them
    // leaves taken false.
    bool taken = i + 3 < log.size();
    const uint8_t take[3] = {0x10, 0x00, 0x60};
    for (size_t k = 0; taken && k < 3; ++k)
      taken = loggedWrite(log[i + 1 + k]) == std::vector<uint8_t>{63, take[k]};
    writes.push_back({w, taken});
  }
  return writes;
}

bool KxcGeneratorModel::eventEnabled() const {
  std::lock_guard lock(m_mutex);
  return m_eventEnabled;
}

bool KxcGeneratorModel::endBurst() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_eventEnabled)
      return false;
    // The burst has played: the unit is idle when it reports the end.
    m_status = kStatusIdle;
  }
  // Sent after the lock is released and the state is idle, so a host that reads the status on this
  // event already finds idle.
  return m_model.firmware()->sendEvent(7);
}

}  // namespace Zorvan::Test::Instruments
