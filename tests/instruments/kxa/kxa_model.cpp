/*
 * Answers a host's commands as a simulated instrument and keeps a record of what the host sent.
 * Each OUT transfer is first logged and tracked in out(), then passed to the base class. Handlers
 * registered in the constructor build the replies, with the stall and refusal counts set by a test
 * deciding which exchanges fail. Logs, counts, waveform state and sample overrides share
 * m_kxaMutex, while the trigger status is atomic and read without it.
 */
#include "instruments/kxa/kxa_model.h"

#include <cerrno>


namespace Zorvan::Test::Instruments {

namespace {

constexpr uint8_t kKxaWriteData = 0x09;
constexpr uint8_t kKxaEndWrite = 0x08;
constexpr uint8_t kKxaEnableEvent = 0x41;
constexpr uint8_t kKxaWriteRegister = 0x12;
constexpr uint8_t kKxaBurstEndEvent = 7;
constexpr uint8_t kKxaReadSamples = 0x03;

// Bytes past the end of the block count as zero, so a short command still decodes: 34 12 at the
// end of a block gives 0x001234.
uint32_t kxaLittleEndian24(const std::vector<uint8_t>& block, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 3 && at + i < block.size(); ++i)
    value |= uint32_t{block[at + i]} << (8 * i);
  return value;
}

}  // namespace

KxaModel::KxaModel(const std::vector<uint8_t>& eeprom)
    : Fx2FirmwareModel(ZORVAN_USB_VENDOR_ID, usbProductId) {
  setFirmwareVersion(2, 2, 39, 0);
  setEeprom(eeprom);
  for (uint8_t command : {0xF0, 0xF1, 0xF4, 0xF5})
    setCommand(command, [this, command](const std::vector<uint8_t>&) {
      return answerCommand(command);
    });
  setRegisterHook(7, {[](uint8_t length) {
                        // Low byte first, so 0x0A17 goes out as 17 0A. The braces take these int
                        // expressions without a cast only because the constant is constexpr and
                        // both results fit a byte.
                        std::vector<uint8_t> bytes{fpgaRegister7 & 0xFF, fpgaRegister7 >> 8};
                        // The reply has exactly the length the host asked for: a longer request is
                        // padded with zeros, and a request for one byte gets only 17.
                        bytes.resize(length);
                        return bytes;
                      },
                      nullptr});
  setRegisterHook(2, {[this](uint8_t length) {
                        std::vector<uint8_t> bytes{m_triggerStatus.load()};
                        bytes.resize(length);
                        return bytes;
                      },
                      nullptr});
  setCommand(kKxaReadSamples,
             [this](const std::vector<uint8_t>& block) { return readSamples(block); });
  setRegisterHook(9, {[](uint8_t length) {
                        std::vector<uint8_t> bytes{fpgaRegister9};
                        bytes.resize(length);
                        return bytes;
                      },
                      nullptr});
}

uint32_t KxaModel::ringSamples() const { return configuredRole() == 8 ? 0x40000 : 0x20000; }

// At 16 bits, trigger sample 0x1FFFF with 1 post sample ends at 0x20000, which wraps to 0. One
// sample ahead, shifted to bytes, gives 2. Resolutions other than 8 and 16 go two samples ahead
// and would give 4. At 8 bits the end is returned as it is, here 0x20000, since that ring is twice
// as long.
uint32_t KxaModel::stopAddressFor(uint32_t triggerSample, uint64_t postSamples,
                                  uint8_t resolution) {
  const uint32_t ring = resolution == 8 ? 0x40000 : 0x20000;
  const uint32_t end = static_cast<uint32_t>((triggerSample + postSamples) % ring);
  if (resolution == 8)
    return end;
  const uint32_t ahead = resolution == 16 ? 1 : 2;
  return ((end + ahead) % ring) << 1;
}

// Reads wrap in the ring; values number themselves by address.
Fx2FirmwareModel::Answers KxaModel::readSamples(const std::vector<uint8_t>& block) {
  const auto field = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && at + i < block.size(); ++i)
      value |= uint32_t{block[at + i]} << (8 * i);
    return value;
  };
  const uint8_t channel = block.size() > 1 ? block[1] : 0;
  const uint32_t start = field(2);
  const uint32_t count = field(6);
  const uint8_t width = block.size() > 10 ? block[10] : 1;
  // The persona shows in the sample width: 8-bit images keep twice the samples.
  const uint32_t ring = width == 1 ? 0x40000 : 0x20000;
  std::optional<uint16_t> constant;
  UsbSim::SampleSource source;
  {
    std::lock_guard lock(m_kxaMutex);
    // A stall is used up before any data is built, so a stalled read sends no samples on 0x86.
    if (takeStallLocked(kKxaReadSamples))
      return {{0x81, {}, -EPIPE}};
    if (auto found = m_constantSamples.find(channel); found != m_constantSamples.end())
      constant = found->second;
    // Copied so that the loop below can call it after the lock is released; a source may therefore
    // call this model's setters without deadlock.
    source = m_sampleSource;
  }
  std::vector<uint8_t> data;
  data.reserve(size_t{count} * width);
  for (uint32_t i = 0; i < count; ++i) {
    // A read of two 8-bit samples from 0x3FFFF gives addresses 0x3FFFF and 0.
    const uint32_t address = (start + i) % ring;
    const uint16_t value =
      constant.value_or(source ? source(channel, address) : sampleValue(channel, address));
    // Low byte first. Width 1 keeps only the low byte, and bytes beyond the second are zero.
    for (uint8_t k = 0; k < width; ++k)
      data.push_back(k < 2 ? static_cast<uint8_t>(value >> (8 * k)) : 0);
  }
  return {{0x86, std::move(data)}, {0x81, {0, 0}}};
}

void KxaModel::setConstantSample(uint8_t channel, std::optional<uint16_t> value) {
  std::lock_guard lock(m_kxaMutex);
  if (value)
    m_constantSamples[channel] = *value;
  else
    m_constantSamples.erase(channel);
}

void KxaModel::setTriggerStatus(uint8_t status) { m_triggerStatus = status; }

void KxaModel::setSampleSource(UsbSim::SampleSource source) {
  std::lock_guard lock(m_kxaMutex);
  m_sampleSource = std::move(source);
}

// The caller holds m_kxaMutex. Unlike a refusal, a negative count here means no stall at all, not
// an endless one.
bool KxaModel::takeStallLocked(uint8_t command) {
  auto stall = m_stalls.find(command);
  if (stall == m_stalls.end() || stall->second <= 0)
    return false;
  --stall->second;
  return true;
}

Fx2FirmwareModel::Answers KxaModel::answerCommand(uint8_t command) {
  std::lock_guard lock(m_kxaMutex);
  // Stalls come before refusals, so a stalled command leaves the refusal count untouched.
  if (takeStallLocked(command))
    return {{0x81, {}, -EPIPE}};
  auto refusal = m_refusals.find(command);
  if (refusal == m_refusals.end() || refusal->second == 0)
    return {{0x81, {0, 0}}};
  // Only positive counts run down; a negative one stays and refuses until refuse() is called
  // again.
  if (refusal->second > 0)
    --refusal->second;
  return {{0x81, {0, 1}}};
}

// A waveform upload runs from command 0x09, through data on endpoint 0x04, to command 0x08. The
// inner scope releases the mutex before the base class is called, because the command handlers
// lock the same non-recursive mutex.
UsbSim::Reply KxaModel::out(uint8_t endpoint, const std::vector<uint8_t>& data) {
  {
    std::lock_guard lock(m_kxaMutex);
    if (endpoint == 0x01 && !data.empty()) {
      m_log.push_back(data);
      if (data[0] == kKxaWriteData) {
        m_uploading = true;
        // The address and length fields show as soon as the upload starts, while waveform() keeps
        // the previous data until the end command. The length is recorded but not compared with
        // the bytes that arrive.
        m_waveformAddress = kxaLittleEndian24(data, 1);
        m_waveformLength = kxaLittleEndian24(data, 4);
        // A second start before the end command drops the partial upload.
        m_waveformBytes.clear();
      } else if (data[0] == kKxaEndWrite && m_uploading) {
        m_uploading = false;
        m_waveform = m_waveformBytes;
      } else if (data[0] == kKxaEnableEvent && data.size() > 1 && data[1] == 1) {
        m_burstEventEnabled = true;
      }
    } else if (endpoint == 0x04 && m_uploading) {
      m_waveformBytes.insert(m_waveformBytes.end(), data.begin(), data.end());
    }
  }
  return Fx2FirmwareModel::out(endpoint, data);
}

void KxaModel::stallNext(uint8_t command, int count) {
  std::lock_guard lock(m_kxaMutex);
  m_stalls[command] = count;
}

void KxaModel::refuse(uint8_t command, int count) {
  std::lock_guard lock(m_kxaMutex);
  m_refusals[command] = count;
}

std::vector<std::vector<uint8_t>> KxaModel::commandLog() const {
  std::lock_guard lock(m_kxaMutex);
  return m_log;
}

std::vector<std::vector<uint8_t>> KxaModel::commands(uint8_t byte) const {
  std::lock_guard lock(m_kxaMutex);
  std::vector<std::vector<uint8_t>> found;
  // Reading block[0] needs no size check because out() logs only non-empty blocks.
  for (const auto& block : m_log)
    if (block[0] == byte)
      found.push_back(block);
  return found;
}

std::vector<KxaModel::RegisterWrite> KxaModel::registerWrites() const {
  std::vector<RegisterWrite> writes;
  // commands() takes the lock itself and returns copies, so locking here as well would deadlock.
  for (const auto& block : commands(kKxaWriteRegister)) {
    if (block.size() < 4)
      continue;
    // The register number is high byte first and the payload starts at byte 4: 12 01 02 01 AA
    // gives register 0x0102 with the single byte AA.
    writes.push_back({static_cast<uint16_t>(block[1] << 8 | block[2]),
                      std::vector<uint8_t>(block.begin() + 4, block.end())});
  }
  return writes;
}

void KxaModel::clearLog() {
  std::lock_guard lock(m_kxaMutex);
  m_log.clear();
}

std::vector<uint16_t> KxaModel::waveform() const {
  std::lock_guard lock(m_kxaMutex);
  // An odd last byte is left out: three bytes give one sample.
  std::vector<uint16_t> samples(m_waveform.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<uint16_t>(m_waveform[2 * i] | m_waveform[2 * i + 1] << 8);
  return samples;
}

uint32_t KxaModel::waveformAddressField() const {
  std::lock_guard lock(m_kxaMutex);
  return m_waveformAddress;
}

uint32_t KxaModel::waveformLengthField() const {
  std::lock_guard lock(m_kxaMutex);
  return m_waveformLength;
}

bool KxaModel::finishBurst() {
  {
    std::lock_guard lock(m_kxaMutex);
    if (!m_burstEventEnabled)
      return false;
    // Cleared before sending, so one enable yields at most one event even if two threads call
    // this. The lock is released before sendEvent runs.
    m_burstEventEnabled = false;
  }
  return sendEvent(kKxaBurstEndEvent);
}

}  // namespace Zorvan::Test::Instruments
