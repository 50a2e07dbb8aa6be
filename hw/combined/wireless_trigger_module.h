#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Zorvan {

class AbstractHardware;

// Whether a wireless trigger module is fitted, and its band: 0 (433 MHz),
// 1 (868 MHz) or 2 (915 MHz).
struct WirelessTriggerModuleInfo {
  bool present = false;
  uint32_t band = 0;
};

// Reads the module's two controller identification registers and its band
// register through the scope's object I/O. A module is present when both
// controllers read 0 or both read 3. Never throws: a failed or rejected
// read, or a band code the library does not know, gives {false, 0}.
WirelessTriggerModuleInfo detectWirelessTriggerModule(AbstractHardware& hardware) noexcept;

// The radio trigger module of one member scope, reached through the scope's
// register transfers on its internal bus. Writes to the configuration
// registers are cached so that reprogramming unchanged values at every
// start costs no transfer; any failed controller request empties the cache,
// since the module may then hold anything.
//
// Every operation holds the module's own lock: a start's tasks, the event
// loop's handlers and a caller's signal-level query may share one module.
// Failures throw std::runtime_error.
class WirelessTriggerModule {
public:
  static constexpr uint8_t kMcu54 = 54;
  static constexpr uint8_t kMcu55 = 55;
  static constexpr uint8_t kFpga56 = 56;

  explicit WirelessTriggerModule(std::shared_ptr<AbstractHardware> memberHardware);

  uint32_t readMcuRegister(uint8_t device, uint8_t reg);
  void writeMcuRegister(uint8_t device, uint8_t reg, uint32_t value);
  std::vector<uint8_t> readFpgaRegister(uint8_t reg, uint32_t byteCount);

  // 0, 1 or 2, read once. A module on band 0 is switched to PHY 8 then.
  uint32_t getBand();
  uint8_t getPhy();
  // Throws "Phy not available" for a PHY outside the band's set.
  void setPhy(uint8_t phy);
  // Channels 4 and above write nothing.
  void setChannel(uint32_t channel);
  void setCombinationSerial(uint32_t serial);
  void setNetworkId(uint32_t serial);
  void setReceiverMode(bool master);
  void setMasterRole(bool master);
  // Seconds; 0.0 when the module has no valid measurement.
  double readTriggerLatency();
  bool isTriggerLatencyValid();
  int32_t readSignalLevel();
  void sendStart();
  void sendFirstMark();
  void strobeMark(bool onFirstMcu);
  bool isFirstMarkSeen();
  bool isSecondMarkSeen();
  uint32_t readMarkTicks();

  const std::shared_ptr<AbstractHardware>& getHardware() const { return hardware; }

private:
  using RegisterKey = std::pair<uint8_t, uint8_t>;

  uint8_t readMarkState();

  std::shared_ptr<AbstractHardware> hardware;
  std::map<RegisterKey, uint32_t> registerCache;
  std::optional<uint32_t> band;
  // Recursive: operations are built from one another (setPhy reads the band,
  // which may set the PHY) and each keeps the lock for its whole traffic.
  std::recursive_mutex m_mutex;
};

}  // namespace Zorvan
