/*
 * Simulates a module's registers behind I2C and the radio marks that modules share. A transfer
 * goes through WirelessModuleI2C to WirelessModuleRegisters, which logs the request before
 * deciding whether to serve it. A measurement takes three writes in order: one arms a module, then
 * two more send the first and second mark over the WirelessAir to the modules joined to it, and
 * the second leaves a tick count to be read back. The air's lock is taken before a module's, so a
 * module must not call the air while holding its own.
 */
#include "usbsim/wireless_module_registers.h"

#include <cmath>
#include <cstring>

namespace Zorvan::Test::UsbSim {
namespace {

std::vector<uint8_t> moduleLittleEndian(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

}  // namespace

void WirelessAir::join(WirelessModuleRegisters* module) {
  std::lock_guard lock(m_mutex);
  m_modules.insert(module);
}

void WirelessAir::leave(WirelessModuleRegisters* module) {
  std::lock_guard lock(m_mutex);
  m_modules.erase(module);
}

// The air's lock is held throughout, so leave() waits for a broadcast under way and no module
// drops out while it is being latched.
void WirelessAir::broadcastFirstMark() {
  std::lock_guard lock(m_mutex);
  for (WirelessModuleRegisters* module : m_modules)
    module->latchFirstMark();
}

void WirelessAir::broadcastSecondMark() {
  std::lock_guard lock(m_mutex);
  for (WirelessModuleRegisters* module : m_modules)
    module->latchSecondMark();
}

// Without an air the module gets a new one of its own. Joining comes last because another module's
// broadcast may latch this one from then on.
WirelessModuleRegisters::WirelessModuleRegisters(std::shared_ptr<WirelessAir> air)
    : m_air(air ? std::move(air) : std::make_shared<WirelessAir>()) {
  m_mcu[{kModuleMcu54, 0}] = 0;
  m_mcu[{kModuleMcu55, 0}] = 0;
  m_air->join(this);
}

WirelessModuleRegisters::~WirelessModuleRegisters() { m_air->leave(this); }

void WirelessModuleRegisters::setIdentification(uint32_t mcu54, uint32_t mcu55) {
  std::lock_guard lock(m_mutex);
  m_mcu[{kModuleMcu54, 0}] = mcu54;
  m_mcu[{kModuleMcu55, 0}] = mcu55;
}

void WirelessModuleRegisters::setBandByte(uint8_t code) {
  std::lock_guard lock(m_mutex);
  m_bandByte = code;
}

void WirelessModuleRegisters::setClockErrorPpm(double ppm) {
  std::lock_guard lock(m_mutex);
  m_clockErrorPpm = ppm;
}

void WirelessModuleRegisters::setMarkTicks(uint32_t ticks) {
  std::lock_guard lock(m_mutex);
  m_ticksOverride = ticks;
}

void WirelessModuleRegisters::setLatency(uint32_t count, uint8_t status) {
  std::lock_guard lock(m_mutex);
  m_latency = {count, status};
}

void WirelessModuleRegisters::setLatencyCheck(uint32_t count, uint8_t status) {
  std::lock_guard lock(m_mutex);
  m_latencyCheck = {count, status};
}

// Stored as two's complement: -70 becomes 0xFFFFFFBA and is read over the bus as BA FF FF FF.
void WirelessModuleRegisters::setSignalLevel(int32_t level) {
  setMcuRegister(kModuleMcu55, 6, static_cast<uint32_t>(level));
}

void WirelessModuleRegisters::setMcuRegister(uint8_t device, uint8_t reg, uint32_t value) {
  std::lock_guard lock(m_mutex);
  m_mcu[{device, reg}] = value;
}

std::optional<uint32_t> WirelessModuleRegisters::mcuRegister(uint8_t device, uint8_t reg) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_mcu.find({device, reg});
  if (found == m_mcu.end())
    return std::nullopt;
  return found->second;
}

// No register number is negative, so -1 can stand for the whole device. Faults affect bus requests
// only; setMcuRegister() and mcuRegister() still work.
void WirelessModuleRegisters::failDevice(uint8_t device, std::optional<uint8_t> reg) {
  std::lock_guard lock(m_mutex);
  m_faults.insert({device, reg ? int{*reg} : -1});
}

void WirelessModuleRegisters::clearFaults() {
  std::lock_guard lock(m_mutex);
  m_faults.clear();
}

std::vector<ModuleRequest> WirelessModuleRegisters::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void WirelessModuleRegisters::clearRequests() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
}

// Counts attempts, including writes that were refused, since these are logged too.
size_t WirelessModuleRegisters::writesTo(uint8_t device, uint8_t reg) const {
  std::lock_guard lock(m_mutex);
  size_t count = 0;
  for (const ModuleRequest& request : m_requests)
    count += request.write && request.device == device && request.reg == reg;
  return count;
}

// An unarmed module ignores the mark. Arming outlasts a finished pair, so another first mark
// starts the next pair without a new arming write.
void WirelessModuleRegisters::latchFirstMark() {
  std::lock_guard lock(m_mutex);
  if (m_armed)
    m_markState = 1;
}

void WirelessModuleRegisters::latchSecondMark() {
  std::lock_guard lock(m_mutex);
  // A second mark counts only straight after a first; otherwise the state and the last tick count
  // stay as they are.
  if (m_markState != 1)
    return;
  m_markState = 2;
  // A fixed tick count wins over the clock error. Without one, an error of 10 ppm would turn a
  // nominal 1,000,000 ticks into 1,000,010.
  m_ticks = m_ticksOverride.value_or(static_cast<uint32_t>(
      std::llround(kNominalTicks * (1.0 + m_clockErrorPpm * 1e-6))));
}

bool WirelessModuleRegisters::faulted(uint8_t device, uint8_t reg) const {
  return m_faults.count({device, -1}) != 0 || m_faults.count({device, int{reg}}) != 0;
}

bool WirelessModuleRegisters::writeRegister(uint8_t device, uint8_t reg, uint32_t value) {
  enum class Broadcast { None, First, Second } broadcast = Broadcast::None;
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back({true, device, reg, value});
    // Only the two MCU devices take writes; one to the FPGA is logged and refused. A faulted write
    // neither changes the register nor sends a mark.
    if ((device != kModuleMcu54 && device != kModuleMcu55) || faulted(device, reg))
      return false;
    m_mcu[{device, reg}] = value;
    // Arming concerns this module alone, while the marks below go to all on the air. Resetting the
    // state makes a second mark without a new first one go unheeded.
    if (device == kModuleMcu55 && reg == 11) {
      m_armed = true;
      m_markState = 0;
    } else if (device == kModuleMcu54 && reg == 10) {
      broadcast = Broadcast::First;
    } else if (device == kModuleMcu54 && reg == 11) {
      broadcast = Broadcast::Second;
    }
  }
  // Outside the module's lock: the air latches every module, this one too.
  if (broadcast == Broadcast::First)
    m_air->broadcastFirstMark();
  else if (broadcast == Broadcast::Second)
    m_air->broadcastSecondMark();
  return true;
}

std::optional<std::vector<uint8_t>> WirelessModuleRegisters::readRegister(uint8_t device,
                                                                          uint8_t reg) {
  std::lock_guard lock(m_mutex);
  m_requests.push_back({false, device, reg, 0});
  if (faulted(device, reg))
    return std::nullopt;
  if (device == kModuleMcu54 || device == kModuleMcu55) {
    const auto found = m_mcu.find({device, reg});
    // A register never set reads as 0 here, whereas mcuRegister() returns nullopt for it.
    return moduleLittleEndian(found == m_mcu.end() ? 0 : found->second);
  }
  if (device != kModuleFpga56)
    return std::nullopt;
  // Five bytes, the count with its lowest byte first and then the status: count 300 with status 1
  // gives 2C 01 00 00 01.
  const auto measurement = [](std::pair<uint32_t, uint8_t> value) {
    std::vector<uint8_t> bytes = moduleLittleEndian(value.first);
    bytes.push_back(value.second);
    return bytes;
  };
  switch (reg) {
  case 0:
    return moduleLittleEndian(m_ticks);
  case 4:
    return std::vector<uint8_t>{m_markState};
  case 5:
    return measurement(m_latency);
  case 10:
    return measurement(m_latencyCheck);
  case 15:
    return std::vector<uint8_t>{m_bandByte};
  default:
    return std::nullopt;
  }
}

WirelessModuleI2C::WirelessModuleI2C(std::shared_ptr<WirelessModuleRegisters> module)
    : m_module(std::move(module)) {}

void WirelessModuleI2C::attach(const std::shared_ptr<WirelessModuleI2C>& module,
                               const AttachDevice& attachDevice) {
  // The handlers hold the shared pointer by value, so the adapter lives as long as they do.
  for (uint8_t device : {kModuleMcu54, kModuleMcu55, kModuleFpga56})
    attachDevice(device,
                 [module, device](const std::vector<uint8_t>& bytes) {
                   return module->write(device, bytes);
                 },
                 [module, device](size_t length, std::vector<uint8_t>& out) {
                   return module->read(device, length, out);
                 });
}

bool WirelessModuleI2C::write(uint8_t device, const std::vector<uint8_t>& bytes) {
  // A single byte selects the register for later reads. It is not logged as a request and meets no
  // faults; those show on the read itself.
  if (bytes.size() == 1) {
    std::lock_guard lock(m_mutex);
    m_pointer[device] = bytes[0];
    return device == kModuleMcu54 || device == kModuleMcu55 || device == kModuleFpga56;
  }
  // A register write is the register number and four value bytes, lowest first: 0B 2C 01 00 00
  // writes 300 to register 11. It leaves the read pointer alone, and other lengths are refused
  // unlogged.
  if (bytes.size() != 5)
    return false;
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= uint32_t{bytes[1 + i]} << (8 * i);
  return m_module->writeRegister(device, bytes[0], value);
}

// The pointer does not advance, so repeated reads return the same register. A shorter read cuts
// the value: one byte of a five-byte measurement is the count's lowest. On failure, out is left
// untouched.
bool WirelessModuleI2C::read(uint8_t device, size_t length, std::vector<uint8_t>& out) {
  uint8_t reg = 0;
  {
    std::lock_guard lock(m_mutex);
    reg = m_pointer[device];
  }
  auto bytes = m_module->readRegister(device, reg);
  if (!bytes)
    return false;
  // The bus clocks out as many bytes as the host asks; past the register
  // the lines float high.
  bytes->resize(length, 0xFF);
  out = std::move(*bytes);
  return true;
}

}  // namespace Zorvan::Test::UsbSim
