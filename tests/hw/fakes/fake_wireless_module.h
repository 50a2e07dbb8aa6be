#pragma once

// A wireless trigger module as a register file behind a fake scope's
// register transfers (0x4000A write, 0x4000C read) for devices 54, 55 and
// 56. Every request is logged. Modules of one combination share the air:
// the first mark reaches every module whose second controller was strobed
// to receive, the strobe on a first controller then closes the comparison
// on every module that latched the first mark, each counting ticks of a
// nominal 163,690,000 scaled by its own clock error.

#include "hw/fakes/fake_hardware_oscilloscope.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace Zorvan::Test {

// The module's devices on the member's internal bus.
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

class FakeWirelessModule;

// What the modules of one combination hear of each other.
class WirelessAir {
public:
  void join(FakeWirelessModule* module);
  void leave(FakeWirelessModule* module);
  void broadcastFirstMark();
  void broadcastSecondMark();

private:
  std::mutex m_mutex;
  std::set<FakeWirelessModule*> m_modules;
};

class FakeWirelessModule {
public:
  static constexpr uint32_t kNominalTicks = 163'690'000;

  // Installs itself as the scope's register transfer codes.
  FakeWirelessModule(FakeHardwareOscilloscope& scope, std::shared_ptr<WirelessAir> air = {});
  ~FakeWirelessModule();
  FakeWirelessModule(const FakeWirelessModule&) = delete;
  FakeWirelessModule& operator=(const FakeWirelessModule&) = delete;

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
  // Reads come back one byte short.
  void setShortReads(bool shortReads);
  // The scope knows neither transfer code.
  void setCodesUnsupported(bool unsupported);
  // Every request costs this much wall time (benchmarks only).
  void setRequestCostMicroseconds(uint32_t micros);

  // --- What happened ------------------------------------------------------
  std::vector<ModuleRequest> requests() const;
  void clearRequests();
  size_t writesTo(uint8_t device, uint8_t reg) const;

  void latchFirstMark();
  void latchSecondMark();

private:
  uint32_t write(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength);
  uint32_t read(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength);
  bool faulted(uint8_t device, uint8_t reg) const;
  void cost() const;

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
  bool m_shortReads = false;
  bool m_unsupported = false;
  uint32_t m_costMicros = 0;
  std::vector<ModuleRequest> m_requests;
};

}  // namespace Zorvan::Test
