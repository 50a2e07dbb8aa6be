#pragma once

// A scriptable generator driver: logs every operation with the settings it
// was given, fails where the test says so and changes its controllable
// state or completes a burst on a thread of its own, as instruments do.

#include "devices/abstract_hardware_generator.h"

#include <cstdint>
#include <exception>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zorvan::Test {

// Sine, square, DC and arbitrary; continuous, burst count and burst
// segment count modes; two amplitude ranges; one trigger input and output;
// 14-bit unsigned 16-bit samples.
GeneratorCapabilities fakeGeneratorCapabilities();

class FakeHardwareGenerator : public AbstractHardwareGenerator {
public:
  explicit FakeHardwareGenerator(const GeneratorCapabilities& capabilities =
                                     fakeGeneratorCapabilities(),
                                 HardwareInfo info = {});
  ~FakeHardwareGenerator() override;

  struct Call {
    std::string operation;
    GeneratorSettings settings;  // as the Generator handed it over
  };

  // The named operation ("start", "setFrequency", ...) throws this until
  // cleared with a null pointer.
  void failWith(const std::string& operation, std::exception_ptr error);
  void setStatus(uint32_t status);
  void setAmplitudeRangeIndex(uint64_t index);
  void setTriggerOutputResult(bool fired);
  void setVerify(std::shared_ptr<AbstractHardwareVerify> replacement);
  GeneratorCapabilities& editCapabilities() { return capabilities; }

  // Changes the controllable state from a thread of the instrument's and
  // returns once that thread has ended.
  void changeControllableFromThread(bool on);
  // Emits burst completed from a thread of its own, then returns.
  void completeBurstFromThread();
  // Emits burst completed over and over from a thread of its own until
  // stopBursts or destruction; stop never waits for that thread.
  void startBursts();
  void stopBursts();
  uint64_t burstsEmitted() const { return m_burstsEmitted.load(); }
  // Trigger output changes are refused: the state goes back to what was
  // last applied.
  void refuseTriggerOutputs(bool refuse);
  void remove() { setRemoved(); }

  std::vector<Call> calls() const;
  size_t countCalls(const std::string& operation) const;
  void clearCalls();

  uint64_t getAmplitudeRangeIndex() override;
  uint32_t getStatus() override;
  void start(const GeneratorSettings& settings) override;
  void stop(const GeneratorSettings& settings) override;
  void setOutputEnable(const GeneratorSettings& settings) override;
  void setOutputInvert(const GeneratorSettings& settings) override;
  void setSignalType(const GeneratorSettings& settings) override;
  void setAmplitude(const GeneratorSettings& settings) override;
  void setFrequency(const GeneratorSettings& settings) override;
  void setOffset(const GeneratorSettings& settings) override;
  void setPhase(const GeneratorSettings& settings) override;
  void setSymmetry(const GeneratorSettings& settings) override;
  void setWidth(const GeneratorSettings& settings) override;
  void setLeadingEdgeTime(const GeneratorSettings& settings) override;
  void setTrailingEdgeTime(const GeneratorSettings& settings) override;
  void setData(const GeneratorSettings& settings) override;
  void setTriggerOutput(uint32_t id, TriggerOutputState& state) override;
  bool triggerOutput(uint32_t id) override;

private:
  // Logs the call, then throws when the operation is set to fail.
  void record(const std::string& operation, const GeneratorSettings& settings);

  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
  std::map<std::string, std::exception_ptr> m_failures;
  uint32_t m_status = 4;
  uint64_t m_amplitudeRangeIndex = 0;
  bool m_triggerOutputResult = true;
  bool m_refuseTriggerOutputs = false;
  std::map<uint32_t, TriggerOutputState> m_appliedTriggerOutputs;
  std::atomic<bool> m_bursting{false};
  std::atomic<uint64_t> m_burstsEmitted{0};
  std::thread m_burstThread;
};

}  // namespace Zorvan::Test
