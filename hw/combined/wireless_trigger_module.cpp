/*
 * Turns operations on a radio trigger module into register transfers to two controllers, 54 and
 * 55, and an FPGA, 56. A module object's controller traffic passes through readMcuRegister and
 * writeMcuRegister, which share one register cache; FPGA reads bypass it. The band, read once and
 * kept, decides which PHYs and channel frequencies apply, so setPhy and setChannel fetch it first.
 * Detection needs no module object: it uses the free functions directly, without lock or cache.
 */
#include "combined/wireless_trigger_module.h"

#include "devices/abstract_hardware.h"

#include <array>
#include <stdexcept>

namespace Zorvan {

namespace {

// Register transfers go through object I/O: the input names the device on
// the member's internal bus and the register; a read's output must come
// back full, a write carries the value little-endian after the address.
constexpr uint32_t kReadRegisterCode = 0x4000C;
constexpr uint32_t kWriteRegisterCode = 0x4000A;

constexpr uint8_t kIdentificationRegister = 0;
constexpr uint8_t kChannelRegister = 1;
constexpr uint8_t kCombinationSerialRegister = 2;
constexpr uint8_t kPhyRegister = 3;
constexpr uint8_t kStartRegister = 4;
constexpr uint8_t kMasterRegister = 5;
constexpr uint8_t kSignalLevelRegister = 6;
constexpr uint8_t kReceiverModeRegister = 9;
constexpr uint8_t kFirstMarkRegister = 10;
constexpr uint8_t kStrobeRegister = 11;
constexpr uint8_t kSlaveRegister = 13;
constexpr uint8_t kRoleUpdateRegister = 14;
constexpr uint8_t kNetworkIdRegister = 15;

// These numbers belong to the FPGA. Some of them, such as 4, 5, 10 and 15, also name controller
// registers above with other meanings, so a register number says nothing without its device.
constexpr uint8_t kMarkTicksRegister = 0;
constexpr uint8_t kMarkStateRegister = 4;
constexpr uint8_t kLatencyRegister = 5;
constexpr uint8_t kLatencyCheckRegister = 10;
constexpr uint8_t kBandRegister = 15;

constexpr uint8_t kMeasurementValid = 2;
constexpr uint8_t kBand0Phy = 8;
// Counts per second: a limit of 150'750 counts in the table below is 1.5 ms.
constexpr double kLatencyCountRate = 100'500'000.0;

// Configuration registers whose last value is kept, by register number,
// whichever controller they belong to.
constexpr std::array<bool, 16> kCacheable = {false, true,  true,  true,  false, false,
                                             false, false, false, true,  false, false,
                                             true,  true,  false, true};

// Registers 4, 10 and 11 must stay uncacheable: their methods always write 1, so a remembered
// value would suppress the second and later commands. Numbers from 16 up count as uncacheable
// instead of indexing past the array.
bool isCacheable(uint8_t reg) { return reg < kCacheable.size() && kCacheable[reg]; }

// Distinct per combination serial, so that neighbouring combinations on one
// channel ignore each other's frames.
constexpr std::array<uint32_t, 16> kNetworkIds = {
    0x5A3C9E01, 0x6B4DAF12, 0x7C5EB023, 0x8D6FC134, 0x9E70D245, 0xAF81E356,
    0xB092F467, 0xC1A30578, 0xD2B41689, 0xE3C5279A, 0xF4D638AB, 0x05E749BC,
    0x16F85ACD, 0x27096BDE, 0x381A7CEF, 0x492B8DF0};

// The fixed part is in nanoseconds, the limit in counts of kLatencyCountRate, so the two cannot be
// compared directly.
struct PhyTiming {
  uint32_t fixedLatencyNs;
  uint32_t latencyLimit;
};

// Indexed by PHY number: setPhy admits 0 to 4 on bands 1 and 2, and 5 to 8 on band 0.
constexpr std::array<PhyTiming, 9> kPhyTimings = {{{1'730'865, 150'750},
                                                   {440'690, 50'250},
                                                   {296'300, 40'200},
                                                   {226'915, 40'200},
                                                   {181'335, 30'150},
                                                   {1'730'314, 150'750},
                                                   {1'730'314, 150'750},
                                                   {440'539, 50'250},
                                                   {440'539, 50'250}}};
constexpr uint8_t kPhy1 = 1;
constexpr uint32_t kPhy1Band2LatencyNs = 440'140;

// PHY 1 is the one entry that depends on the band: 440'690 ns from the table, but 440'140 ns on
// band 2. A PHY past the table gives 0.
uint32_t fixedLatencyNs(uint32_t band, uint8_t phy) {
  if (phy >= kPhyTimings.size())
    return 0;
  if (phy == kPhy1 && band == 2)
    return kPhy1Band2LatencyNs;
  return kPhyTimings[phy].fixedLatencyNs;
}

uint32_t latencyLimit(uint8_t phy) {
  return phy < kPhyTimings.size() ? kPhyTimings[phy].latencyLimit : 0;
}

// The channel must be below 4, since it indexes the arrays unchecked; setChannel sees to that.
// Band 2 is computed instead: channel 3 gives 903'900'000 + 600'000 = 904'500'000 Hz.
uint32_t channelFrequency(uint32_t band, uint32_t channel) {
  static constexpr std::array<uint32_t, 4> kBand0 = {433'125'000, 433'475'000, 434'325'000,
                                                     434'725'000};
  static constexpr std::array<uint32_t, 4> kBand1 = {868'100'000, 868'300'000, 868'500'000,
                                                     869'500'000};
  switch (band) {
  case 0:
    return kBand0[channel];
  case 1:
    return kBand1[channel];
  default:
    return 903'900'000 + channel * 200'000;
  }
}

// Each byte is widened before its shift; a plain uint8_t would be promoted to int, and a top byte
// of 0x80 or more would then reach the sign bit.
uint32_t littleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// The length is passed by pointer and compared afterwards, so a short answer throws just as a
// rejected request does. The failure text becomes the exception's message.
std::vector<uint8_t> readRegister(AbstractHardware& hardware, uint8_t device, uint8_t reg,
                                  uint32_t byteCount, const char* failure) {
  const std::array<uint8_t, 2> request{device, reg};
  std::vector<uint8_t> value(byteCount);
  uint32_t length = byteCount;
  if (hardware.io(kReadRegisterCode, request.data(), request.size(), value.data(), &length) !=
          IoResult::Done ||
      length != byteCount)
    throw std::runtime_error(failure);
  return value;
}

uint32_t readMcu(AbstractHardware& hardware, uint8_t device, uint8_t reg) {
  const auto bytes = readRegister(hardware, device, reg, 4, "Failed to read MCU register");
  return littleEndian32(bytes.data());
}

void writeMcu(AbstractHardware& hardware, uint8_t device, uint8_t reg, uint32_t value) {
  const std::array<uint8_t, 6> request{device,
                                       reg,
                                       static_cast<uint8_t>(value),
                                       static_cast<uint8_t>(value >> 8),
                                       static_cast<uint8_t>(value >> 16),
                                       static_cast<uint8_t>(value >> 24)};
  if (hardware.io(kWriteRegisterCode, request.data(), request.size(), nullptr, nullptr) !=
      IoResult::Done)
    throw std::runtime_error("Failed to write MCU register");
}

std::vector<uint8_t> readFpga(AbstractHardware& hardware, uint8_t reg, uint32_t byteCount) {
  return readRegister(hardware, WirelessTriggerModule::kFpga56, reg, byteCount,
                      "Failed to read FPGA register");
}

// Translates the register's code into the band numbers used by the rest of the code: 3, 1 and 0
// become 0, 1 and 2. Any other code, 2 included, throws.
uint32_t bandFromCode(uint8_t code) {
  switch (code) {
  case 3:
    return 0;
  case 1:
    return 1;
  case 0:
    return 2;
  default:
    throw std::runtime_error("Invalid");
  }
}

// A count followed by a status byte; the count means something only when
// the status says the measurement is valid.
struct LatencyMeasurement {
  uint32_t count;
  bool valid;
};

// Fetches both parts in one transfer: bytes 0 to 3 are the count and byte 4 the status, so 10 27
// 00 00 02 is a valid count of 10'000.
LatencyMeasurement readLatencyMeasurement(AbstractHardware& hardware, uint8_t reg) {
  const std::vector<uint8_t> bytes = readFpga(hardware, reg, 5);
  return {littleEndian32(bytes.data()), bytes[4] == kMeasurementValid};
}

}  // namespace

// The band is decoded even when the identifications rule a module out: readings of 0 and 3 with
// band code 0 give {false, 2}. The band therefore means something only when present is true.
WirelessTriggerModuleInfo detectWirelessTriggerModule(AbstractHardware& hardware) noexcept {
  try {
    const uint32_t first =
        readMcu(hardware, WirelessTriggerModule::kMcu54, kIdentificationRegister);
    const uint32_t second =
        readMcu(hardware, WirelessTriggerModule::kMcu55, kIdentificationRegister);
    const uint32_t band = bandFromCode(readFpga(hardware, kBandRegister, 1)[0]);
    const bool present = (first == 0 && second == 0) || (first == 3 && second == 3);
    return {present, band};
  } catch (...) {
    // io itself never throws; anything a driver lets out anyway, or a
    // failed allocation, still means no module.
    return {};
  }
}

WirelessTriggerModule::WirelessTriggerModule(std::shared_ptr<AbstractHardware> memberHardware)
    : hardware(std::move(memberHardware)) {}

// A cacheable register is answered from the map once it has been read or written, until a failure
// empties the map. The device is part of the key because both controllers use the same register
// numbers.
uint32_t WirelessTriggerModule::readMcuRegister(uint8_t device, uint8_t reg) {
  std::lock_guard lock(m_mutex);
  const RegisterKey key{device, reg};
  if (isCacheable(reg)) {
    if (const auto cached = registerCache.find(key); cached != registerCache.end())
      return cached->second;
  }
  try {
    const uint32_t value = readMcu(*hardware, device, reg);
    if (isCacheable(reg))
      registerCache[key] = value;
    return value;
  } catch (...) {
    registerCache.clear();
    throw;
  }
}

// The new value is remembered only after its transfer succeeded, so a failed write leaves no entry
// that would make a retry look redundant.
void WirelessTriggerModule::writeMcuRegister(uint8_t device, uint8_t reg, uint32_t value) {
  std::lock_guard lock(m_mutex);
  const RegisterKey key{device, reg};
  if (isCacheable(reg)) {
    if (const auto cached = registerCache.find(key);
        cached != registerCache.end() && cached->second == value)
      return;
  }
  try {
    writeMcu(*hardware, device, reg, value);
    if (isCacheable(reg))
      registerCache[key] = value;
  } catch (...) {
    registerCache.clear();
    throw;
  }
}

// Takes the lock but leaves the register cache alone, even when the transfer throws.
std::vector<uint8_t> WirelessTriggerModule::readFpgaRegister(uint8_t reg, uint32_t byteCount) {
  std::lock_guard lock(m_mutex);
  return readFpga(*hardware, reg, byteCount);
}

uint32_t WirelessTriggerModule::getBand() {
  std::lock_guard lock(m_mutex);
  if (band)
    return *band;
  const uint32_t read = bandFromCode(readFpgaRegister(kBandRegister, 1)[0]);
  // Must be stored before setPhy runs: setPhy calls getBand, which would otherwise find no band,
  // read the register and call setPhy again without end.
  band = read;
  // Band 0 modules come up on a PHY of the other bands.
  if (read == 0)
    setPhy(kBand0Phy);
  return read;
}

// Asks controller 54 alone, since setPhy gives both controllers the same value. After a successful
// setPhy the answer comes from the cache.
uint8_t WirelessTriggerModule::getPhy() {
  return static_cast<uint8_t>(readMcuRegister(kMcu54, kPhyRegister));
}

// The lock spans the band check and both writes, so another thread using this object cannot set a
// different PHY between them and leave the controllers unequal.
void WirelessTriggerModule::setPhy(uint8_t phy) {
  std::lock_guard lock(m_mutex);
  const uint32_t currentBand = getBand();
  const bool available = currentBand == 0 ? phy >= 5 && phy <= 8 : phy < 5;
  if (!available)
    throw std::runtime_error("Phy not available");
  writeMcuRegister(kMcu54, kPhyRegister, phy);
  writeMcuRegister(kMcu55, kPhyRegister, phy);
}

// On first use getBand may itself switch the PHY, which then happens before the frequency is
// written.
void WirelessTriggerModule::setChannel(uint32_t channel) {
  std::lock_guard lock(m_mutex);
  const uint32_t currentBand = getBand();
  if (channel >= 4)
    return;
  const uint32_t frequency = channelFrequency(currentBand, channel);
  writeMcuRegister(kMcu54, kChannelRegister, frequency);
  writeMcuRegister(kMcu55, kChannelRegister, frequency);
}

void WirelessTriggerModule::setCombinationSerial(uint32_t serial) {
  std::lock_guard lock(m_mutex);
  writeMcuRegister(kMcu54, kCombinationSerialRegister, serial);
  writeMcuRegister(kMcu55, kCombinationSerialRegister, serial);
}

void WirelessTriggerModule::setNetworkId(uint32_t serial) {
  std::lock_guard lock(m_mutex);
  // Only the low four bits choose the entry, which keeps the index inside the table: serials 2 and
  // 18 both give 0x7C5EB023.
  const uint32_t id = kNetworkIds[serial & 15];
  writeMcuRegister(kMcu54, kNetworkIdRegister, id);
  writeMcuRegister(kMcu55, kNetworkIdRegister, id);
}

void WirelessTriggerModule::setReceiverMode(bool master) {
  writeMcuRegister(kMcu55, kReceiverModeRegister, master ? 0 : 3);
}

void WirelessTriggerModule::setMasterRole(bool master) {
  std::lock_guard lock(m_mutex);
  // Not a cacheable register: only a repeated "not master" is skipped, the
  // master flag is always written.
  const RegisterKey key{kMcu54, kMasterRegister};
  const auto cached = registerCache.find(key);
  const bool skip = !master && cached != registerCache.end() && cached->second == 0;
  if (!skip) {
    writeMcuRegister(kMcu54, kMasterRegister, master ? 1 : 0);
    // Entered by hand because writeMcuRegister remembers cacheable registers only. If that write
    // throws, the cache is already empty and this line is not reached, so the next call writes the
    // flag again.
    registerCache[key] = master ? 1 : 0;
  }
  writeMcuRegister(kMcu55, kSlaveRegister, master ? 0 : 1);
  // Not cacheable, so it is written even when both role flags were skipped: after one successful
  // setMasterRole(false), an immediate second one sends just this transfer.
  writeMcuRegister(kMcu55, kRoleUpdateRegister, 1);
}

// Adds the measured part to the PHY's fixed part: PHY 0 on band 1 with 100'500 counts gives
// 1.730865 ms + 1 ms, returned as 0.002730865.
double WirelessTriggerModule::readTriggerLatency() {
  std::lock_guard lock(m_mutex);
  const uint32_t currentBand = getBand();
  const uint8_t phy = getPhy();
  const double fixed = fixedLatencyNs(currentBand, phy) / 1'000'000'000.0;
  const LatencyMeasurement measurement = readLatencyMeasurement(*hardware, kLatencyRegister);
  if (!measurement.valid)
    return 0.0;
  return fixed + measurement.count / kLatencyCountRate;
}

// Reads a different measurement register from readTriggerLatency. The limit is inclusive: PHY 4
// accepts 30'150 counts and refuses 30'151. A PHY past the table has limit 0, so only a valid
// count of 0 passes.
bool WirelessTriggerModule::isTriggerLatencyValid() {
  std::lock_guard lock(m_mutex);
  const uint32_t limit = latencyLimit(getPhy());
  const LatencyMeasurement measurement = readLatencyMeasurement(*hardware, kLatencyCheckRegister);
  return measurement.valid && limit >= measurement.count;
}

// The 32 bits are taken as a signed number, so 0xFFFFFFC4 gives -60. The register is not
// cacheable, so each call asks the module.
int32_t WirelessTriggerModule::readSignalLevel() {
  return static_cast<int32_t>(readMcuRegister(kMcu55, kSignalLevelRegister));
}

void WirelessTriggerModule::sendStart() { writeMcuRegister(kMcu54, kStartRegister, 1); }

void WirelessTriggerModule::sendFirstMark() { writeMcuRegister(kMcu54, kFirstMarkRegister, 1); }

void WirelessTriggerModule::strobeMark(bool onFirstMcu) {
  writeMcuRegister(onFirstMcu ? kMcu54 : kMcu55, kStrobeRegister, 1);
}

// One state byte serves both queries below, each with a fresh transfer. When it reads 2,
// isFirstMarkSeen gives false, so the two are exclusive states and not flags that add up.
uint8_t WirelessTriggerModule::readMarkState() {
  return readFpgaRegister(kMarkStateRegister, 1)[0];
}

bool WirelessTriggerModule::isFirstMarkSeen() { return readMarkState() == 1; }

bool WirelessTriggerModule::isSecondMarkSeen() { return readMarkState() == 2; }

// The returned vector is a temporary that lives until the end of the full expression, so its data
// pointer stays valid while the bytes are decoded.
uint32_t WirelessTriggerModule::readMarkTicks() {
  return littleEndian32(readFpgaRegister(kMarkTicksRegister, 4).data());
}

}  // namespace Zorvan
