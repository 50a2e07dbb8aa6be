#pragma once

#include "core/data_raw_type.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "devices/virtual_block_mode_triggers.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan {

// Block measurements for an oscilloscope that can only stream. In block
// mode the inner scope streams chunks of about a tenth of a second; the
// wrapper searches them with software triggers, keeps the newest samples in
// a ring per channel and, once the record is complete, stops the inner
// scope and reports data ready once, as a block-mode driver does. Stream
// mode passes everything through.
//
// Chunks are processed on the inner scope's event thread, under mutex,
// while the caller's calls come from other threads. Events go out after
// mutex is released, so a caller's event callback may call back into the
// wrapper (a restart from the data-ready callback).
class HardwareOscilloscopeVirtualBlockMode final : public AbstractHardwareOscilloscope {
public:
  // The wrapper shares the inner scope. The inner connection holds the
  // wrapper while it processes an event, and a wrapper whose last owner
  // lets go on either event thread is destroyed on a thread of its own, so
  // no loop ever stops itself.
  static std::shared_ptr<HardwareOscilloscopeVirtualBlockMode> create(
      std::shared_ptr<AbstractHardwareOscilloscope> inner);
  // Waits until the wrappers handed to threads of their own are gone.
  static bool waitForDeferredDestructions() noexcept;

  ~HardwareOscilloscopeVirtualBlockMode() override;

  const std::shared_ptr<AbstractHardwareOscilloscope>& getInner() const { return inner; }
  bool isEventLoopThread() const override;

  void eventDataReady() override;
  void eventDataOverflow() override;

  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  bool stop() override;
  bool forceTrigger() override;
  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override;
  uint32_t getDataSizedFor(void* const* buffers, uint16_t channelCount, uint32_t start,
                           uint32_t length, const DataRawType* types) override;
  uint64_t getValidPreSampleCount() override;
  int64_t getDataRawValueMin(uint16_t channel) override;
  int64_t getDataRawValueZero(uint16_t channel) override;
  int64_t getDataRawValueMax(uint16_t channel) override;
  bool isRangeMaxReachable(uint16_t channel) override;
  DataRawType getDataRawType(uint16_t channel) override;
  uint64_t getSamplePositionPeriod() override;
  uint64_t getSamplePosition() override;
  void setSamplePosition(uint64_t position) override;
  // Object input and output is the inner scope's.
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

  // The software trigger of a channel; the caller holds mutex. Triggers
  // search signed 16-bit samples only ("Unknown DataType!").
  void createTrigger(uint16_t channel);
  bool searchTrigger(uint16_t channel, const int16_t* samples, uint32_t count,
                     uint32_t& position);
  void deleteTrigger(uint16_t channel);

private:
  struct VirtualBlockModeChannel {
    bool enabled = false;
    std::vector<uint8_t> ring;  // L samples of the raw type, used as a ring
    bool triggerEnabled = false;
    uint32_t triggerKind = 0;
    double triggerLevels[2] = {0, 0};
    double triggerHysteresis[2] = {0, 0};
    uint32_t triggerCondition = 0;
    double triggerTimes[2] = {0, 0};
    std::unique_ptr<AbstractVirtualBlockModeTrigger> trigger;
    // Kept between chunks, like the ring, so no chunk faults in fresh pages.
    std::vector<uint8_t> chunk;
    // The raw type and its size, fixed at the first chunk: every chunk is
    // read, searched and kept as this type.
    DataRawType rawType{};
    uint32_t sampleSize = 0;
  };

  // What a chunk's processing asks for once mutex is released.
  enum class Outcome { Nothing, DataReady, MeasurementEnded };

  explicit HardwareOscilloscopeVirtualBlockMode(std::shared_ptr<AbstractHardwareOscilloscope> inner);
  static void destroy(HardwareOscilloscopeVirtualBlockMode* wrapper) noexcept;

  void onInnerEvent(Event event, uint32_t value);
  // Steps of a block-mode chunk; the caller holds mutex.
  Outcome processChunk();
  void prepareFirstChunk();
  uint32_t readChunk();
  void copyToRings(uint64_t offset, uint64_t count);
  Outcome completeRecord();
  // Stops the inner stream and ends its run; false when the inner scope
  // refused. The caller holds mutex.
  bool stopInner() noexcept;
  // The inner stream has stopped: its run ends. The caller holds mutex.
  void noteInnerStopped();
  // A block start of run that left no inner stream running.
  void markInnerIdle(uint64_t run);
  Outcome endOnFailure() noexcept;
  void releaseTriggers();

  std::shared_ptr<AbstractHardwareOscilloscope> inner;
  // The inner scope's rules, which size the chunks.
  std::shared_ptr<AbstractHardwareOscilloscopeVerify> innerVerify;
  bool firstChunk = false;
  bool blockMode = false;
  bool anyTriggerEnabled = false;
  double sampleRate = 0;
  uint64_t recordLength = 0;
  uint64_t preSampleCount = 0;
  bool timeoutArmed = false;
  uint64_t timeoutRemaining = 0;
  uint32_t chunkLength = 0;
  uint64_t preSamplesRequired = 0;
  uint64_t samplesToWrite = 0;
  uint64_t triggerPosition = 0;
  uint64_t writePosition = 0;
  uint64_t validPreSampleCount = 0;
  bool stopRequested = false;
  bool innerStopped = false;
  bool triggered = false;
  bool recordComplete = false;
  // The number of the inner scope's present stream, one per start.
  uint64_t innerRun = 0;
  std::mutex mutex;
  std::vector<VirtualBlockModeChannel> channels;
  std::atomic<bool> forceTriggerRequested{false};
  // Where each enabled channel's samples of the present chunk are read from.
  std::vector<void*> chunkBuffers;
  std::vector<DataRawType> chunkTypes;
};

}  // namespace Zorvan
