#pragma once

#include "combined/abstract_hardware_oscilloscope_combined.h"
#include "combined/kxcf_rules.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan {

// A chain of scopes of the two bus-synchronised families, cabled on the
// combining bus: clocks shared from the master, the chain ends' enable
// lines switched on, and every member's read window moved at data ready so
// that all records start at the same moment. In chains of one family only
// a short sync measurement finds each member's own delay first.
class HardwareOscilloscopeCombinedKXCF final : public AbstractHardwareOscilloscopeCombined {
public:
  static constexpr uint64_t kSyncRecordLength = 5000;
  static constexpr uint32_t kSyncCoupling = 3;
  static constexpr double kCombinedClockFrequency = 16'369'000;

  // Throws EInvalidKXCFCombinedDevice "Invalid KXCF combi device!" for a
  // chain of both families with a KXC object at either end.
  static std::shared_ptr<AbstractHardwareOscilloscope> create(const Members& members);
  static std::shared_ptr<AbstractHardwareOscilloscope> createForCombiner(const Members& members);

  // 0 for a member that is neither family's driver.
  static uint32_t getSyncPosition(AbstractHardwareOscilloscope& member);
  static uint32_t getSamplesPerClock(AbstractHardwareOscilloscope& member);
  static bool isMemberModel(const AbstractHardwareOscilloscope& member, uint32_t selector);

  ~HardwareOscilloscopeCombinedKXCF() override;

  // 0: both families; 1: KXC family only; 2: KXF family only; 3: neither.
  uint32_t getMemberMode() const { return memberMode; }
  // The member offsets of the last sync measurement (zeros without one).
  std::vector<int64_t> getOffsets();
  bool isSyncValid();

  // Throws ECombiSyncMeasurementFailed when the sync measurement fails; the
  // next block start then measures again.
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  void eventDataReady() override;
  void eventTriggered() override;
  size_t getMasterIndex() const override;
  void initResolutions(const AbstractHardwareOscilloscope& member) override;
  void prepareMasterSettings(const OscilloscopeSettings& combined,
                             const OscilloscopeCapabilities& masterCapabilities,
                             OscilloscopeSettings& masterSettings) override;
  void prepareSlaveSettings(const OscilloscopeSettings& combined,
                            const OscilloscopeCapabilities& slaveCapabilities,
                            OscilloscopeSettings& slaveSettings) override;
  void afterConstruction() override;

private:
  HardwareOscilloscopeCombinedKXCF(Members memberList, uint32_t mode);

  bool shouldSynchronise(const OscilloscopeSettings& settings, const std::vector<bool>& enabled);
  void runSyncMeasurement(const OscilloscopeSettings& settings, const std::vector<bool>& enabled);
  void measureSync(const OscilloscopeSettings& syncSettings);
  std::vector<int64_t> readOffsets(const OscilloscopeSettings& syncSettings);
  int64_t readOffset(AbstractHardwareOscilloscope& member, size_t position,
                     const OscilloscopeSettings& syncSettings);
  void forgetSync();
  void setSyncOutputs(bool on) noexcept;
  void alignMembers();
  size_t findReference(const std::vector<uint32_t>& positions, const std::vector<bool>& throughBus,
                       int64_t& referencePosition) const;
  KXCFRules::Family familyAt(size_t position) const;
  double combinedClockSourceFrequency(const OscilloscopeSettings& combined) const;

  const uint32_t memberMode;
  std::mutex syncMutex;
  std::condition_variable syncCondition;
  bool syncForced = false;
  bool syncValid = false;
  bool syncRunning = false;
  bool syncDone = false;
  std::vector<int64_t> offsets;
  std::vector<bool> syncChannels;
};

}  // namespace Zorvan
