#pragma once

// A wireless trigger module as its three devices see their registers: the
// controllers at 54 and 55 (32-bit registers, written and read whole) and
// the FPGA at 56 (read-only measurement registers). Every request is
// logged. Modules of one combination share the air: the first mark reaches
// every module whose second controller was strobed to receive, the strobe
// on a first controller then closes the comparison on every module that
// latched the first mark, each counting ticks of a nominal 163,690,000
// scaled by its own clock error.
//
// How a request reaches the module (the scope's object io, or the scope's
// simulated I2C bus) is the business of an adapter.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace Zorvan::Test::UsbSim {

inline constexpr uint8_t kModuleMcu54 = 54;
inline constexpr uint8_t kModuleMcu55 = 55;
inline constexpr uint8_t kModuleFpga56 = 56;

struct ModuleRequest {
  bool write;
  uint8_t device;
  uint8_t reg;
  uint32_t value;  // written value; 0 for reads

  bool operator==(const ModuleRequest&) const = default;
};

class WirelessModuleRegisters;

// What the modules of one combination hear of each other.
class WirelessAir {
public:
  void join(WirelessModuleRegisters* module);
  void leave(WirelessModuleRegisters* module);
  void broadcastFirstMark();
  void broadcastSecondMark();

private:
  std::mutex m_mutex;
  std::set<WirelessModuleRegisters*> m_modules;
};

class WirelessModuleRegisters {
public:
  static constexpr uint32_t kNominalTicks = 163'690'000;

  explicit WirelessModuleRegisters(std::shared_ptr<WirelessAir> air = {});
  ~WirelessModuleRegisters();
  WirelessModuleRegisters(const WirelessModuleRegisters&) = delete;
  WirelessModuleRegisters& operator=(const WirelessModuleRegisters&) = delete;

  // --- Requests ----------------------------------------------------------
  // False when the device or register does not acknowledge.
  bool writeRegister(uint8_t device, uint8_t reg, uint32_t value);
  // The register's bytes (4 for a controller register, 1 or 5 for the
  // FPGA's); none when it does not acknowledge.
  std::optional<std::vector<uint8_t>> readRegister(uint8_t device, uint8_t reg);

  // --- State ------------------------------------------------------------
  void setIdentification(uint32_t mcu54, uint32_t mcu55);
  void setBandByte(uint8_t code);
  // Clock error in parts per million of nominal.
  void setClockErrorPpm(double ppm);
  // Overrides the counted ticks (for counts no clock error gives).
  void setMarkTicks(uint32_t ticks);
  void setLatency(uint32_t count, uint8_t status);
  void setLatencyCheck(uint32_t count, uint8_t status);
  void setSignalLevel(int32_t level);
  void setMcuRegister(uint8_t device, uint8_t reg, uint32_t value);
  std::optional<uint32_t> mcuRegister(uint8_t device, uint8_t reg) const;

  // --- Faults -------------------------------------------------------------
  // Requests to this device (or only this register of it) get no acknowledge.
  void failDevice(uint8_t device, std::optional<uint8_t> reg = std::nullopt);
  void clearFaults();

  // --- What happened ------------------------------------------------------
  std::vector<ModuleRequest> requests() const;
  void clearRequests();
  size_t writesTo(uint8_t device, uint8_t reg) const;

  void latchFirstMark();
  void latchSecondMark();

private:
  bool faulted(uint8_t device, uint8_t reg) const;

  std::shared_ptr<WirelessAir> m_air;
  mutable std::mutex m_mutex;
  std::map<std::pair<uint8_t, uint8_t>, uint32_t> m_mcu;
  uint8_t m_bandByte = 1;
  double m_clockErrorPpm = 0;
  std::optional<uint32_t> m_ticksOverride;
  bool m_armed = false;
  uint8_t m_markState = 0;
  uint32_t m_ticks = 0;
  std::pair<uint32_t, uint8_t> m_latency{0, 0};
  std::pair<uint32_t, uint8_t> m_latencyCheck{0, 2};
  std::set<std::pair<uint8_t, int>> m_faults;  // register -1: whole device
  std::vector<ModuleRequest> m_requests;
};

// The module on a scope's simulated I2C bus at 54, 55 and 56: a write of
// a register byte and four little-endian value bytes writes a controller
// register, a write of the register byte alone selects what the next read
// of that device gives.
class WirelessModuleI2C {
public:
  // One device of the module as a model's bus calls it: write answers the
  // acknowledge, read fills the bytes and answers the same.
  using DeviceWrite = std::function<bool(const std::vector<uint8_t>&)>;
  using DeviceRead = std::function<bool(size_t, std::vector<uint8_t>&)>;
  // How a model puts one device on its bus.
  using AttachDevice = std::function<void(uint8_t device, DeviceWrite, DeviceRead)>;

  explicit WirelessModuleI2C(std::shared_ptr<WirelessModuleRegisters> module);

  // Puts the module's devices 54, 55 and 56 on a model's bus; the devices
  // keep the module alive.
  static void attach(const std::shared_ptr<WirelessModuleI2C>& module,
                     const AttachDevice& attachDevice);

  // False: no acknowledge.
  bool write(uint8_t device, const std::vector<uint8_t>& bytes);
  bool read(uint8_t device, size_t length, std::vector<uint8_t>& out);

  const std::shared_ptr<WirelessModuleRegisters>& registers() const { return m_module; }

private:
  std::shared_ptr<WirelessModuleRegisters> m_module;
  std::mutex m_mutex;
  std::map<uint8_t, uint8_t> m_pointer;
};

}  // namespace Zorvan::Test::UsbSim
