#pragma once

#include "demo/demo_signal_generator.h"
#include "demo/trigger.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "models/model_factories.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan {

// The oscilloscope driver of every demo instrument. Each channel's samples
// come from its own signal generator; a measurement thread of the object's
// own produces block records (with software trigger search) and stream
// chunks, paced against the sample clock as a real instrument would be, and
// posts the events to the driver's event loop. The capability and
// verification rules are those of the imitated model.
class HardwareOscilloscopeDemo final : public AbstractHardwareOscilloscope {
public:
  // constructionWord: low byte non-zero simulates a battery; the high byte
  // answers object I/O code 0x50001.
  HardwareOscilloscopeDemo(const HardwareInfo& info, uint16_t channelCount,
                           OscilloscopeCapabilitiesBuilder buildCapabilities,
                           OscilloscopeVerifyFactory makeVerify, uint16_t constructionWord);
  ~HardwareOscilloscopeDemo() override;

  uint16_t getChannelCount() const { return m_channelCount; }
  // The signal of a channel below the channel count; its parameters may be
  // changed at any time and take effect from the next filled block.
  DemoSignalGenerator& getGenerator(uint16_t channel) { return *m_generators[channel]; }

  bool isTimeoutTriggered() override;
  bool isForceTriggered() override;
  bool isChannelTriggered(uint16_t channel) override;
  bool isTriggerInputTriggered(uint32_t) override { return false; }
  // Throws std::runtime_error "Unsupported resolution" above 16 bits on a
  // channel with integer samples, std::out_of_range for a range index the
  // coupling lacks.
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  bool stop() override;
  bool forceTrigger() override;
  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override;
  const std::vector<uint8_t>* getLinkTestData() override { return &m_linkTestResults; }
  uint64_t getValidPreSampleCount() override;
  int64_t getDataRawValueMin(uint16_t channel) override { return m_rawMin[channel]; }
  int64_t getDataRawValueZero(uint16_t channel) override { return m_rawZero[channel]; }
  int64_t getDataRawValueMax(uint16_t channel) override { return m_rawMax[channel]; }
  bool isRangeMaxReachable(uint16_t) override { return false; }
  DataRawType getDataRawType(uint16_t channel) override { return m_rawType[channel]; }
  bool setEarthLockEnabled(uint16_t, bool) override { return true; }
  bool setEarthLockThreshold(uint16_t, double) override { return true; }
  uint64_t getSamplePositionPeriod() override { return 0; }
  uint64_t getSamplePosition() override { return 0; }
  void setSamplePosition(uint64_t) override {}
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

  // For the measurement thread, from the settings of the measurement.
  // Upper level, its value plus and minus its hysteresis, then the same for
  // the lower level; raw codes for integer samples unless inVolts.
  std::array<double, 6> getTriggerLevels(uint16_t channel, bool inVolts) const;
  // Whether the channel's enabled trigger can fire on its generator's signal.
  bool canChannelTrigger(uint16_t channel) const;
  // The software trigger for the channel's trigger settings; none for a kind
  // or sample type without one.
  std::unique_ptr<Trigger::Trigger> makeTrigger(uint16_t channel) const;

private:
  using Clock = std::chrono::steady_clock;
  using Buffer = std::vector<uint8_t>;

  double channelRange(uint16_t channel) const;
  void configureChannel(uint16_t channel, const OscilloscopeSettings& settings, double fraction);

  // The measurement thread and its measurements.
  void measure();
  void measureLinkTest();
  void measureStream();
  void measureBlock();
  // Each finds where the trigger lies, in samples from the saved generator
  // positions; false when the measurement was stopped.
  bool waitForTimeout(uint64_t preCount, double timeout, uint64_t& triggerPosition);
  bool waitForForce(uint64_t preCount, uint64_t& triggerPosition);
  bool chunkedSearch(uint64_t preCount, bool hasTimeout, double timeout,
                     const std::vector<uint64_t>& savedPositions, uint64_t& triggerPosition);
  void generateRecord(uint64_t pre);
  // count samples of every channel into its buffer, from sample first on.
  void fillChannels(size_t bufferIndex, uint64_t first, uint64_t count);
  // Waits until the deadline; a stop or the destruction wakes it at once.
  // True when the measurement goes on.
  bool sleepUntil(Clock::time_point deadline);
  bool isRunning();  // under the mutex: active and not quit
  void clearTriggerCauses();  // under the mutex
  void post(void (AbstractHardwareOscilloscope::*emitter)());
  // Posts the event that ends the measurement: from here the thread returns
  // to idle without waiting for anyone.
  void postFinal(void (AbstractHardwareOscilloscope::*emitter)());

  const uint16_t m_constructionWord;
  std::vector<std::unique_ptr<DemoSignalGenerator>> m_generators;
  const uint16_t m_channelCount;
  std::vector<std::vector<Buffer>> m_buffers;
  std::vector<int64_t> m_rawMin;
  std::vector<int64_t> m_rawZero;
  std::vector<int64_t> m_rawMax;
  std::vector<DataRawType> m_rawType;
  std::vector<uint8_t> m_linkTestResults;
  OscilloscopeSettings m_settings;

  std::mutex m_mutex;
  std::condition_variable m_toThread;
  std::condition_variable m_fromThread;
  bool m_starting = true;
  bool m_quit = false;
  bool m_active = false;
  bool m_forceRequested = false;
  bool m_measuring = false;
  bool m_finishing = false;  // the measurement's last event is posted
  bool m_triggered = false;
  uint32_t m_measurementCount = 0;
  uint64_t m_validPreSampleCount = 0;
  uint64_t m_chunksRead = 0;
  uint64_t m_chunksWritten = 0;
  std::vector<bool> m_channelTriggered;
  bool m_timeoutTriggered = false;
  bool m_forceTriggered = false;

  std::thread m_thread;

public:
  // When set, block measurements number 4, 20, 21 and 22 of every 32 taken
  // up end with measurement ended when their trigger is found.
  std::atomic<bool> endSimulation{false};
};

}  // namespace Zorvan
