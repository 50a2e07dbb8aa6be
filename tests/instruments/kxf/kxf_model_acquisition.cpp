// The KXF's acquisition as the driver meets it: the register image, the
// arming and read blocks of the command stream, scripted trigger registers,
// the EarthLock monitor and block reads of numbered samples.
#include "instruments/kxf/kxf_model.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace Zorvan::Test::Instruments {
namespace {

// These are registers 19 and 24, which installAcquisition hooks by their decimal numbers, so a
// change here must be made there too.
constexpr uint8_t kKxfModelStreamControl = 0x13;
constexpr uint8_t kKxfModelReadControl = 0x18;
constexpr uint8_t kKxfModelReadStart = 0x04;
constexpr uint8_t kKxfModelEarthLockMonitor = 0x11;
constexpr uint32_t kKxfModelMemory = 0x10000000;
constexpr uint32_t kKxfModelDisabledWord = 0x82400;

uint32_t kxfModelLE32(const std::vector<uint8_t>& image, size_t at) {
  // The top byte is widened before its shift, as a promoted int would take bit 7 into its sign.
  // The caller must supply four bytes from at onwards.
  return image[at] | image[at + 1] << 8 | image[at + 2] << 16 | uint32_t{image[at + 3]} << 24;
}

}  // namespace

// Registers 9 to 12 give the scripted position low byte first: 0x01020304 reads as 04, 03, 02, 01.
// The hooks capture byte by value because they outlive the loop.
void KxfModel::installAcquisition() {
  // Trigger registers answer the script; what the driver writes to the
  // same addresses (read selection, read control and address) stays in the
  // register file.
  for (uint8_t byte = 0; byte < 4; ++byte)
    setRegisterHook(static_cast<uint8_t>(9 + byte),
                    {[this, byte] { return static_cast<uint8_t>(m_script.position >> (8 * byte)); },
                     nullptr});
  setRegisterHook(13, {[this] { return m_script.channelBits; }, nullptr});
  setRegisterHook(14, {[this] { return m_script.causes; }, nullptr});
  setRegisterHook(15, {[this] { return static_cast<uint8_t>(m_script.syncCounter); }, nullptr});
  setRegisterHook(16, {[this] { return static_cast<uint8_t>(m_script.syncCounter >> 8); }, nullptr});
  // Register 24 := 0x04 starts a block read; an arming value (bit 1 set)
  // starts a new measurement.
  setRegisterHook(24, {[this] { return m_script.inputBits[0]; },
                       [this](uint8_t value) {
                         // Runs before the branches so that a zero, which neither of them takes,
                         // still ends the stream.
                         noteStreamControl(24, value);
                         if (value == kKxfModelReadStart)
                           serveBlockRead();
                         else if ((value & 0x02) != 0) {
                           // Drops the trigger and completion bits of the last measurement. The
                           // script is kept, and with it a forced cause.
                           m_status = 0;
                           ++m_armings;
                           if (m_onArming)
                             m_onArming();
                         }
                       }});
  setRegisterHook(25, {[this] { return m_script.inputBits[1]; }, nullptr});
  setRegisterHook(19, {nullptr, [this](uint8_t value) { noteStreamControl(19, value); }});
  setRegisterHook(66, {nullptr, [this](uint8_t value) {
                         if (value == 1) {
                           m_script.causes |= 0x01;
                           ++m_forces;
                         }
                       }});
  // The image is one write of registers 20 to 131: it is whole once 131
  // is written.
  setRegisterHook(131, {nullptr, [this](uint8_t) {
                          ++m_imageWrites;
                          // Index r holds register 20 + r, hence 131 - 20 + 1 = 112 entries.
                          // Register 131 is copied from the register file as well, which must hold
                          // the new value when this hook runs.
                          m_image.resize(112);
                          for (size_t r = 0; r < m_image.size(); ++r)
                            m_image[r] = registerFile(static_cast<uint8_t>(20 + r));
                        }});
  attachI2C(kKxfModelEarthLockMonitor,
            {[this](const std::vector<uint8_t>& data) {
               if (!data.empty())
                 m_monitorPointer = data[0];
               return true;
             },
             [this](size_t length, std::vector<uint8_t>& out) {
               out.assign(length, 0);
               // An empty read is not counted, so the count tells how often the value was
               // delivered.
               if (m_monitorPointer == 3 && length > 0) {
                 out[0] = m_earthLock;
                 ++m_earthLockReads;
               }
               return true;
             }});
}

// A front end is on when its register 22 holds at least three bytes that differ from the disabled
// word: 00 24 08 assembles to 0x82400 and means off. A missing or shorter register means off too.
std::vector<bool> KxfModel::enabledFrontEnds() const {
  std::vector<bool> enabled(4, false);
  for (size_t c = 0; c < 4; ++c) {
    const auto found = m_targets[c].registers.find(22);
    if (found == m_targets[c].registers.end() || found->second.size() < 3)
      continue;
    const auto& w = found->second;
    enabled[c] = (w[0] | w[1] << 8 | w[2] << 16) != static_cast<int>(kKxfModelDisabledWord);
  }
  return enabled;
}

// Channels differ at the same position, so a read from the wrong one shows. Wide samples wrap at
// 65536; narrow ones keep the low byte: channel 2 at position 200 gives 274 & 0xFF = 18.
uint16_t KxfModel::blockSample(unsigned channel, uint32_t position, bool wide) {
  return wide ? static_cast<uint16_t>(position + 4099u * channel)
              : static_cast<uint16_t>((position + 37u * channel) & 0xFF);
}

// Width and channel count come from the saved image, because a read request reuses registers 20 to
// 23 for its length. Length, address and selection come from the register file as it stands now.
// The model's lock must already be held.
void KxfModel::serveBlockRead() {
  ++m_blockReads;
  // The exchange clears the flag, so one read fails and the next is served. The failed one is
  // already counted.
  if (std::exchange(m_failBlockRead, false)) {
    queueReplyStatusLocked(-EPIPE);
    return;
  }
  const std::vector<uint8_t>& image = m_image;
  if (image.size() != 112)
    return;
  const bool wide = image[29 - 20] != 0;
  const uint32_t b = wide ? 2 : 1;
  const uint32_t count = image[30 - 20];
  // Three channels occupy four lanes, as four do. Zero has to return before the divisions below.
  const uint32_t lanes = count < 3 ? count : 4;
  if (lanes == 0)
    return;
  // The lanes share the memory: two wide ones leave each channel 0x10000000 / 4 = 0x4000000
  // samples, and 16 bytes hold 16 / 4 = 4 of them.
  const uint32_t period = kKxfModelMemory / (lanes * b);
  const uint32_t unit = 16 / (lanes * b);
  std::vector<uint8_t> file(256);
  for (size_t r = 0; r < 256; ++r)
    file[r] = registerFile(static_cast<uint8_t>(r));
  // With two wide lanes, 0x30 becomes 3 * 4 = sample 12; the low four bits are dropped.
  const uint32_t address = (kxfModelLE32(file, 25) >> 4) * unit;
  const uint32_t bytes = kxfModelLE32(file, 20) * 4;
  // The channel the read selection names.
  const std::vector<bool> enabled = enabledFrontEnds();
  std::vector<unsigned> on;
  for (unsigned c = 0; c < 4; ++c)
    if (enabled[c])
      on.push_back(c);
  unsigned channel = on.empty() ? 0 : on[0];
  // The selection picks by rank among the enabled front ends: with 1 and 3 on and narrow samples,
  // 0x32 gives channel 3 and other values give channel 1.
  if (count == 2 && on.size() >= 2) {
    const bool second = wide ? file[15] == 0x34 : file[15] == 0x32;
    channel = on[second ? 1 : 0];
  } else if (count >= 3) {
    channel = wide ? file[15] / 2u : file[15];
  }
  std::vector<uint8_t> data(bytes);
  for (uint32_t i = 0; i < bytes / b; ++i) {
    const uint32_t at = (address + i) % period;
    // A waveform goes before timed samples, and those before stored ones. Narrow reads send just
    // the low byte, so a waveform must put its value there.
    const uint16_t value = m_blockWaveform ? m_blockWaveform(channel, at)
                           : m_timed       ? timedSample(channel, at, period, wide)
                                           : storedSample(channel, at, wide);
    data[i * b] = static_cast<uint8_t>(value);
    if (wide)
      data[i * b + 1] = static_cast<uint8_t>(value >> 8);
  }
  queueReplyLocked(data);
}

// For register 24, 0x0E starts a stream while 0x02 leaves the state alone. A non-zero write to
// register 19 changes nothing.
void KxfModel::noteStreamControl(uint8_t reg, uint8_t value) {
  // The stream's arming value carries bits 2 and 3 (a block's does not);
  // a zero in either control register stops it.
  if (value == 0)
    m_streaming = false;
  else if (reg == 24 && (value & 0x0C) == 0x0C)
    m_streaming = true;
}

bool KxfModel::registerReadAnsweredLocked() {
  if (!m_streaming)
    return true;
  ++m_readsWhileStreaming;
  return false;
}

bool KxfModel::streaming() const {
  std::lock_guard lock(m_mutex);
  return m_streaming;
}

void KxfModel::setBlockWaveform(BlockWaveform waveform) {
  std::lock_guard lock(m_mutex);
  m_blockWaveform = std::move(waveform);
}

void KxfModel::streamFromCounters(uint64_t limitBytes) {
  if (auto* port = m_port.load()) {
    // The limit is set first so that the endpoint does not turn endless without it.
    port->setEndlessLimit(limitBytes);
    port->setEndlessIn(0x81);
  }
}

void KxfModel::setStreamLimit(uint64_t limitBytes) {
  if (auto* port = m_port.load())
    port->setEndlessLimit(limitBytes);
}

size_t KxfModel::readsWhileStreaming() const {
  std::lock_guard lock(m_mutex);
  return m_readsWhileStreaming;
}

void KxfModel::setTriggerScript(const TriggerScript& script) {
  std::lock_guard lock(m_mutex);
  m_script = script;
}

void KxfModel::onArming(std::function<void()> action) {
  std::lock_guard lock(m_mutex);
  m_onArming = std::move(action);
}

size_t KxfModel::earthLockReads() const {
  std::lock_guard lock(m_mutex);
  return m_earthLockReads;
}

size_t KxfModel::armings() const {
  std::lock_guard lock(m_mutex);
  return m_armings;
}

void KxfModel::setStatusBits(uint8_t bits) {
  std::lock_guard lock(m_mutex);
  m_status = bits;
}

void KxfModel::fireTrigger() {
  {
    std::lock_guard lock(m_mutex);
    // Set before the event goes out, so a host that reacts at once finds bit 1.
    m_status |= 0x02;
  }
  sendEvent(1);
}

void KxfModel::completeMeasurement() {
  {
    std::lock_guard lock(m_mutex);
    m_status |= 0x04;
  }
  sendEvent(1);
}

void KxfModel::raiseEarthLock(uint8_t channels) {
  {
    std::lock_guard lock(m_mutex);
    m_earthLock = channels;
  }
  sendEvent(8);
}

void KxfModel::setMainRegister(uint8_t reg, std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_mainRegisters[reg] = std::move(bytes);
}

std::vector<uint8_t> KxfModel::acquisitionImage() const {
  std::lock_guard lock(m_mutex);
  return m_image;
}

size_t KxfModel::imageWrites() const {
  std::lock_guard lock(m_mutex);
  return m_imageWrites;
}

size_t KxfModel::forces() const {
  std::lock_guard lock(m_mutex);
  return m_forces;
}

std::vector<std::vector<uint8_t>> KxfModel::commandBlocks() const {
  std::vector<std::vector<uint8_t>> blocks;
  for (const auto& record : transcript().records())
    if (record.kind == UsbSim::Transcript::Record::Kind::Out && record.endpoint == 0x01 &&
        record.data.size() >= 2 && record.data[0] == 'w' &&
        (record.data[1] == kKxfModelStreamControl || record.data[1] == kKxfModelReadControl))
      blocks.push_back(record.data);
  return blocks;
}

void KxfModel::failNextBlockRead() {
  std::lock_guard lock(m_mutex);
  // A flag, not a count: two calls before one read still fail one read.
  m_failBlockRead = true;
}

size_t KxfModel::blockReads() const {
  std::lock_guard lock(m_mutex);
  return m_blockReads;
}

}  // namespace Zorvan::Test::Instruments
