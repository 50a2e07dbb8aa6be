#include "hw/fakes/fake_wireless_module.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace Zorvan::Test {

namespace {

constexpr uint32_t kWriteCode = 0x4000A;
constexpr uint32_t kReadCode = 0x4000C;
constexpr uint32_t kIoDone = 0;
constexpr uint32_t kIoFailed = 1;
constexpr uint32_t kIoUnknown = 2;
constexpr uint32_t kIoWrongInput = 4;
constexpr uint32_t kIoWrongOutput = 5;

void putLittleEndian(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void WirelessAir::join(FakeWirelessModule* module) {
  std::lock_guard lock(m_mutex);
  m_modules.insert(module);
}

void WirelessAir::leave(FakeWirelessModule* module) {
  std::lock_guard lock(m_mutex);
  m_modules.erase(module);
}

void WirelessAir::broadcastFirstMark() {
  std::lock_guard lock(m_mutex);
  for (FakeWirelessModule* module : m_modules)
    module->latchFirstMark();
}

void WirelessAir::broadcastSecondMark() {
  std::lock_guard lock(m_mutex);
  for (FakeWirelessModule* module : m_modules)
    module->latchSecondMark();
}

FakeWirelessModule::FakeWirelessModule(FakeHardwareOscilloscope& scope,
                                       std::shared_ptr<WirelessAir> air)
    : m_air(air ? std::move(air) : std::make_shared<WirelessAir>()) {
  m_mcu[{kModuleMcu54, 0}] = 0;
  m_mcu[{kModuleMcu55, 0}] = 0;
  m_air->join(this);
  scope.onIo(kWriteCode,
             [this](const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) {
               return write(in, inLength, out, outLength);
             });
  scope.onIo(kReadCode, [this](const uint8_t* in, uint32_t inLength, uint8_t* out,
                               uint32_t* outLength) { return read(in, inLength, out, outLength); });
}

FakeWirelessModule::~FakeWirelessModule() { m_air->leave(this); }

void FakeWirelessModule::setIdentification(uint32_t mcu54, uint32_t mcu55) {
  std::lock_guard lock(m_mutex);
  m_mcu[{kModuleMcu54, 0}] = mcu54;
  m_mcu[{kModuleMcu55, 0}] = mcu55;
}

void FakeWirelessModule::setBandByte(uint8_t code) {
  std::lock_guard lock(m_mutex);
  m_bandByte = code;
}

void FakeWirelessModule::setClockErrorPpm(double ppm) {
  std::lock_guard lock(m_mutex);
  m_clockErrorPpm = ppm;
}

void FakeWirelessModule::setMarkTicks(uint32_t ticks) {
  std::lock_guard lock(m_mutex);
  m_ticksOverride = ticks;
}

void FakeWirelessModule::setLatency(uint32_t count, uint8_t status) {
  std::lock_guard lock(m_mutex);
  m_latency = {count, status};
}

void FakeWirelessModule::setLatencyCheck(uint32_t count, uint8_t status) {
  std::lock_guard lock(m_mutex);
  m_latencyCheck = {count, status};
}

void FakeWirelessModule::setSignalLevel(int32_t level) {
  setMcuRegister(kModuleMcu55, 6, static_cast<uint32_t>(level));
}

void FakeWirelessModule::setMcuRegister(uint8_t device, uint8_t reg, uint32_t value) {
  std::lock_guard lock(m_mutex);
  m_mcu[{device, reg}] = value;
}

std::optional<uint32_t> FakeWirelessModule::mcuRegister(uint8_t device, uint8_t reg) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_mcu.find({device, reg});
  if (found == m_mcu.end())
    return std::nullopt;
  return found->second;
}

void FakeWirelessModule::failDevice(uint8_t device, std::optional<uint8_t> reg) {
  std::lock_guard lock(m_mutex);
  m_faults.insert({device, reg ? int{*reg} : -1});
}

void FakeWirelessModule::clearFaults() {
  std::lock_guard lock(m_mutex);
  m_faults.clear();
  m_shortReads = false;
  m_unsupported = false;
}

void FakeWirelessModule::setShortReads(bool shortReads) {
  std::lock_guard lock(m_mutex);
  m_shortReads = shortReads;
}

void FakeWirelessModule::setCodesUnsupported(bool unsupported) {
  std::lock_guard lock(m_mutex);
  m_unsupported = unsupported;
}

void FakeWirelessModule::setRequestCostMicroseconds(uint32_t micros) {
  std::lock_guard lock(m_mutex);
  m_costMicros = micros;
}

std::vector<ModuleRequest> FakeWirelessModule::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void FakeWirelessModule::clearRequests() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
}

size_t FakeWirelessModule::writesTo(uint8_t device, uint8_t reg) const {
  std::lock_guard lock(m_mutex);
  size_t count = 0;
  for (const ModuleRequest& request : m_requests)
    count += request.write && request.device == device && request.reg == reg;
  return count;
}

void FakeWirelessModule::latchFirstMark() {
  std::lock_guard lock(m_mutex);
  if (m_armed)
    m_markState = 1;
}

void FakeWirelessModule::latchSecondMark() {
  std::lock_guard lock(m_mutex);
  if (m_markState != 1)
    return;
  m_markState = 2;
  m_ticks = m_ticksOverride.value_or(static_cast<uint32_t>(
      std::llround(kNominalTicks * (1.0 + m_clockErrorPpm * 1e-6))));
}

bool FakeWirelessModule::faulted(uint8_t device, uint8_t reg) const {
  return m_faults.count({device, -1}) != 0 || m_faults.count({device, int{reg}}) != 0;
}

void FakeWirelessModule::cost() const {
  uint32_t micros = 0;
  {
    std::lock_guard lock(m_mutex);
    micros = m_costMicros;
  }
  if (micros != 0)
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

uint32_t FakeWirelessModule::write(const uint8_t* in, uint32_t inLength, uint8_t* out,
                                   uint32_t* outLength) {
  cost();
  enum class Broadcast { None, First, Second } broadcast = Broadcast::None;
  {
    std::lock_guard lock(m_mutex);
    if (m_unsupported)
      return kIoUnknown;
    if (in == nullptr || inLength != 6)
      return kIoWrongInput;
    if (out != nullptr || outLength != nullptr)
      return kIoWrongOutput;
    const uint8_t device = in[0];
    const uint8_t reg = in[1];
    uint32_t value = 0;
    std::memcpy(&value, in + 2, 4);  // little-endian host
    m_requests.push_back({true, device, reg, value});
    if ((device != kModuleMcu54 && device != kModuleMcu55) || faulted(device, reg))
      return kIoFailed;
    m_mcu[{device, reg}] = value;
    if (device == kModuleMcu55 && reg == 11) {
      m_armed = true;
      m_markState = 0;
    } else if (device == kModuleMcu54 && reg == 10) {
      broadcast = Broadcast::First;
    } else if (device == kModuleMcu54 && reg == 11) {
      broadcast = Broadcast::Second;
    }
  }
  if (broadcast == Broadcast::First)
    m_air->broadcastFirstMark();
  else if (broadcast == Broadcast::Second)
    m_air->broadcastSecondMark();
  return kIoDone;
}

uint32_t FakeWirelessModule::read(const uint8_t* in, uint32_t inLength, uint8_t* out,
                                  uint32_t* outLength) {
  cost();
  std::lock_guard lock(m_mutex);
  if (m_unsupported)
    return kIoUnknown;
  if (in == nullptr || inLength != 2)
    return kIoWrongInput;
  if (out == nullptr || outLength == nullptr)
    return kIoWrongOutput;
  const uint8_t device = in[0];
  const uint8_t reg = in[1];
  m_requests.push_back({false, device, reg, 0});
  if (faulted(device, reg))
    return kIoFailed;
  std::vector<uint8_t> bytes;
  if (device == kModuleMcu54 || device == kModuleMcu55) {
    const auto found = m_mcu.find({device, reg});
    bytes.resize(4);
    putLittleEndian(bytes.data(), found == m_mcu.end() ? 0 : found->second);
  } else if (device == kModuleFpga56) {
    auto measurement = [&bytes](std::pair<uint32_t, uint8_t> value) {
      bytes.resize(5);
      putLittleEndian(bytes.data(), value.first);
      bytes[4] = value.second;
    };
    switch (reg) {
    case 0:
      bytes.resize(4);
      putLittleEndian(bytes.data(), m_ticks);
      break;
    case 4:
      bytes = {m_markState};
      break;
    case 5:
      measurement(m_latency);
      break;
    case 10:
      measurement(m_latencyCheck);
      break;
    case 15:
      bytes = {m_bandByte};
      break;
    default:
      return kIoFailed;
    }
  } else {
    return kIoFailed;
  }
  if (*outLength != bytes.size())
    return kIoWrongOutput;
  const size_t given = m_shortReads ? bytes.size() - 1 : bytes.size();
  std::memcpy(out, bytes.data(), given);
  *outLength = static_cast<uint32_t>(given);
  return kIoDone;
}

}  // namespace Zorvan::Test
