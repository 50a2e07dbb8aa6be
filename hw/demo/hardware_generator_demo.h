#pragma once

#include "core/delayed_callback.h"
#include "devices/abstract_hardware_generator.h"
#include "models/model_factories.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Zorvan {

// The generator driver of the demo instruments with a function generator.
// It produces no signal; it carries the imitated model's rules and, in
// burst-count mode, reports the end of the burst once the burst would have
// taken its time.
//
// The timer only posts the end of its burst to the driver's event loop; the
// event is emitted there if that burst is still the current one, and the
// Generator checks it again under its mutex before it applies the end. So a stop
// or start under the Generator's mutex never waits for a thread that waits
// for that mutex, the caller's event callback may stop, start or close the
// generator, and a cancelled or replaced burst never reports its end.
class HardwareGeneratorDemo final : public AbstractHardwareGenerator {
public:
  HardwareGeneratorDemo(const HardwareInfo& info, GeneratorCapabilitiesBuilder buildCapabilities,
                        GeneratorVerifyFactory makeVerify, bool hasBatteryFlag);
  ~HardwareGeneratorDemo() override;

  void start(const GeneratorSettings& settings) override;
  void stop(const GeneratorSettings& settings) override;
  bool isPresentBurst(uint64_t burst) const override;

  // The time a burst of the settings takes, in seconds: burst count times
  // the period of the frequency mode; NaN for a frequency mode without one.
  static double burstDuration(const GeneratorSettings& settings);

private:
  void burstEnded(uint64_t burst);

  const bool m_hasBatteryFlag;
  std::mutex m_timerMutex;  // guards m_timer; never held by the timer's task
  std::unique_ptr<DelayedCallback> m_timer;
  // Advanced by every start and stop; a posted burst end that no longer
  // carries it is dropped.
  std::atomic<uint64_t> m_burst{0};
};

}  // namespace Zorvan
