#pragma once

#include "devices/abstract_hardware.h"
#include "devices/generator_capabilities.h"
#include "devices/generator_settings.h"

#include <atomic>
#include <cstdint>

namespace Zorvan {

// The interface of every function-generator driver. The Generator has
// stored the verified value in its settings before it calls a notification
// (setOutputEnable to setData); the driver reads what it needs from there.
class AbstractHardwareGenerator : public virtual AbstractHardware {
public:
  ~AbstractHardwareGenerator() override;

  bool isControllable() const { return controllable.load(); }
  // Emits GeneratorControllableChanged once for each change, also when
  // drivers' threads race; setting the present state emits nothing.
  void setControllable(bool on);
  const GeneratorCapabilities& getCapabilities() const { return capabilities; }

  virtual void eventBurstCompleted();
  // For the slots of eventSignal, on the thread that emits a burst end: the
  // burst it ends, 0 when the driver does not number its bursts.
  uint64_t getEndingBurst() const;
  // Whether the numbered burst is still the driver's present one. The
  // Generator asks under the mutex its start and stop hold, so an end that
  // a start has overtaken never ends the new run, nor reaches the caller
  // while a new burst runs.
  virtual bool isPresentBurst(uint64_t /*burst*/) const { return true; }
  // The range the instrument chose itself while auto ranging.
  virtual uint64_t getAmplitudeRangeIndex() { return 0; }
  // 0 stopped, 1 running, 2 burst active, 3 another state, 4 not known.
  virtual uint32_t getStatus() { return 4; }
  // Failures are thrown as exceptions derived from std::exception.
  virtual void start(const GeneratorSettings& settings) = 0;
  virtual void stop(const GeneratorSettings& settings) = 0;
  virtual void setOutputEnable(const GeneratorSettings& /*settings*/) {}
  virtual void setOutputInvert(const GeneratorSettings& /*settings*/) {}
  virtual void setSignalType(const GeneratorSettings& /*settings*/) {}
  // Amplitude, range or auto ranging changed.
  virtual void setAmplitude(const GeneratorSettings& /*settings*/) {}
  // Frequency or frequency mode changed.
  virtual void setFrequency(const GeneratorSettings& /*settings*/) {}
  virtual void setOffset(const GeneratorSettings& /*settings*/) {}
  virtual void setPhase(const GeneratorSettings& /*settings*/) {}
  virtual void setSymmetry(const GeneratorSettings& /*settings*/) {}
  virtual void setWidth(const GeneratorSettings& /*settings*/) {}
  virtual void setLeadingEdgeTime(const GeneratorSettings& /*settings*/) {}
  virtual void setTrailingEdgeTime(const GeneratorSettings& /*settings*/) {}
  virtual void setData(const GeneratorSettings& /*settings*/) {}
  // Applies a changed trigger output; a driver that cannot refuses by
  // restoring the state it was handed.
  virtual void setTriggerOutput(uint32_t /*id*/, TriggerOutputState& /*state*/) {}
  // Fires the output by hand.
  virtual bool triggerOutput(uint32_t /*id*/) { return false; }

protected:
  AbstractHardwareGenerator();

  // Emits the end of the numbered burst (see getEndingBurst).
  void eventBurstCompleted(uint64_t burst);

  std::atomic<bool> controllable{true};
  GeneratorCapabilities capabilities;
};

}  // namespace Zorvan
