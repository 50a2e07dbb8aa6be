#pragma once

#include "combined/abstract_hardware_oscilloscope_combined.h"
#include "combined/wireless_trigger_module.h"

#include <zorvan/tp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan {

// Oscilloscopes joined by their wireless trigger modules instead of a cable.
// Every start programs the modules (channel, network, combination serial,
// roles); the master's EXT 1 output drives its module in block mode and the
// other members' modules drive their EXT 1 inputs. Once, spread over two
// starts 10 s to 240 s apart, the modules compare the members' clocks and
// each member after the first stores its correction. Each block measurement
// is supervised: every member must report its trigger within 2 s of the
// first, each slave's radio latency must be within its limit, and the
// slaves' sample positions are shifted by the master's measured latency.
class HardwareOscilloscopeCombinedWQMB final : public AbstractHardwareOscilloscopeCombined {
public:
  static constexpr uint32_t kSignalLevelCode = 0x1080001;
  static constexpr uint32_t kClockCorrectionStateCode = 0x1080002;
  static constexpr double kClockOutputFrequency = 16'369'000.0;

  static bool isSupported(const AbstractHardwareOscilloscope& scope);
  // Builds a complete combination; throws what its construction throws.
  static std::shared_ptr<AbstractHardwareOscilloscope> create(const Members& memberList);

  explicit HardwareOscilloscopeCombinedWQMB(Members memberList);
  ~HardwareOscilloscopeCombinedWQMB() override;

  void eventDataReady() override;
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  bool stop() override;
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

  size_t getMasterIndex() const override { return masterIndex; }
  void initResolutions(const AbstractHardwareOscilloscope& member) override;
  void eventTriggeredHW(AbstractHardwareOscilloscope& member) override;
  void prepareMasterSettings(const OscilloscopeSettings& combined,
                             const OscilloscopeCapabilities& masterCapabilities,
                             OscilloscopeSettings& masterSettings) override;
  void prepareSlaveSettings(const OscilloscopeSettings& combined,
                            const OscilloscopeCapabilities& slaveCapabilities,
                            OscilloscopeSettings& slaveSettings) override;
  bool isTriggerInputInternal(const AbstractHardwareOscilloscope& member,
                              uint16_t input) override;
  TriggerInputState getInternalTriggerInputSetting(const AbstractHardwareOscilloscope& member,
                                                   const OscilloscopeSettings& memberSettings,
                                                   uint16_t input) override;
  bool isTriggerOutputInternal(const AbstractHardwareOscilloscope& member,
                               uint16_t output) override;
  TriggerOutputState getInternalTriggerOutputSetting(const AbstractHardwareOscilloscope& member,
                                                     const OscilloscopeSettings& memberSettings,
                                                     uint16_t output) override;
  void afterConstruction() override;

  // Position nearest to the wanted frequency in an ascending list; ties go
  // to the higher entry. The list must not be empty.
  static size_t nearestFrequencyIndex(const std::vector<double>& frequencies, double wanted);
  // (position - reference) modulo period, as a true remainder.
  static uint64_t alignedPosition(uint64_t position, int64_t reference, uint64_t period);
  // Parts per million by which member i's clock differs from the first
  // member's, from their tick counts between the two marks.
  static double clockCorrectionPpm(int64_t firstCount, int64_t memberCount);

  // Returns once everything posted to this object's loop before has run.
  // Not from the loop.
  void waitForEvents();

private:
  // Owns the thread-pool context the per-member steps run in.
  class TaskContext {
  public:
    explicit TaskContext(size_t memberCount);
    ~TaskContext();
    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;
    zorvan_tp_context get() const { return m_context; }

  private:
    zorvan_tp_context m_context;
  };

  // Runs step for every member position; true when none failed. A step
  // reports failure by returning false or throwing std::exception.
  bool forEachMember(const std::function<bool(size_t)>& step);
  WirelessTriggerModule& moduleOf(size_t position) const;
  void programModules();
  void chooseMaster(const OscilloscopeSettings& settings);
  void runClockComparison();
  bool clockComparePhase1();
  bool clockComparePhase2();
  void destroyWatchdog() noexcept;
  void startWatchdog();
  void handleAllTriggered();
  void alignSamplePositions();
  uint32_t signalLevelIo(const uint8_t* in, uint32_t inLength, uint8_t* out,
                         uint32_t* outLength) noexcept;

  TaskContext taskContext;
  std::atomic<size_t> masterIndex{0};
  std::mutex watchdogMutex;
  std::unique_ptr<std::jthread> watchdog;
  // One per member, in member order; filled before the object is shared.
  std::vector<std::unique_ptr<WirelessTriggerModule>> modules;
  bool firstStart = true;
  bool clockCorrectionNeeded = false;
  std::atomic<bool> clockCorrectionDone{false};
  std::atomic<bool> triggerLinkValid{true};
  std::atomic<bool> triggerTimedOut{false};
  std::chrono::nanoseconds clockCompareStart{0};
};

}  // namespace Zorvan
