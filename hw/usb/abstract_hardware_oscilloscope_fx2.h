#pragma once

#include "usb/abstract_hardware_fx2.h"
#include "usb/abstract_hardware_oscilloscope_usb.h"
#include "usb/fx2.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Zorvan {

// The base of the oscilloscopes behind an FX2 controller: block reads of
// the instrument memory channel by channel, the start and stop commands
// with their mode bookkeeping, the trigger position that gives the read
// start and the valid pre-samples, and the LinkTest level evaluation.
// Model drivers build the start block, set the members below at start and
// call setTriggerAddress from their block data-ready handling, with the
// address that readTriggerAddress gave; where it gave none, they report
// eventBlockNotFound instead of data ready.
class AbstractHardwareOscilloscopeFX2 : public AbstractHardwareOscilloscopeUSB,
                                        public AbstractHardwareFX2 {
public:
  // How often and how long stop waits for a trigger event that the
  // instrument has announced but the event pipe has not yet delivered.
  static constexpr int triggerWaitChecks = 100;
  static constexpr std::chrono::milliseconds triggerWaitStep{10};

  // LinkTest evaluation modes.
  static constexpr uint32_t linkTestModeLevel = 1;   // compare with the expected level
  static constexpr uint32_t linkTestModeNoLoad = 2;  // every pass must stay within tolerance

  ~AbstractHardwareOscilloscopeFX2() override;

  void eventDataReady() override;
  void eventTriggered() override;
  // Takes the driver mutex (see stopMeasurement).
  bool stop() override;
  // Takes the driver mutex.
  bool forceTrigger() override;
  uint64_t getValidPreSampleCount() override { return validPreSamples; }
  bool isRangeMaxReachable(uint16_t /*channel*/) override { return rangeMaxReachable; }
  uint64_t getSamplePositionPeriod() override { return samplePositionPeriod; }
  uint64_t getSamplePosition() override { return readStart; }
  void setSamplePosition(uint64_t position) override { readStart = position; }
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;
  // Block mode reads the instrument memory; stream mode the data stream.
  uint32_t readData(void* const* buffers, uint16_t channelCount, uint32_t start,
                    uint32_t length) override;
  // The packet size of the stream endpoint; 0 when it cannot be read.
  uint16_t getStreamMaxPacketSize() override;

  // Where the trigger sample lies for the instrument's trigger address, and
  // how many of the requested pre-samples hold measured data. Also used by
  // combined instruments for their members.
  void setTriggerAddress(uint64_t address);

  // A value in units of 0.01, at most 655.35; 0 for values not above 0.
  static uint16_t toHundredths(double value);

protected:
  // The width of a model's trigger-address register.
  enum class TriggerAddressWidth { Bits24, Bits32 };

  // The most derived class builds AbstractHardwareUSB from the controller's
  // USBIO.
  AbstractHardwareOscilloscopeFX2(std::shared_ptr<FX2> controller, uint16_t channelCount);

  // Held by a driver's start for as long as it runs, under the driver
  // mutex. A start that began its measurement (with its stream, or its
  // command) and then failed before the unit took the command leaves
  // nothing of it behind when this goes: the measurement ends, so that no
  // event that comes later counts for a run the caller was told never
  // started, and the stream stops, so that the next start can start its own.
  class StartAttempt {
  public:
    explicit StartAttempt(AbstractHardwareOscilloscopeFX2& scope) : m_scope(scope) {}
    ~StartAttempt() { m_scope.abandonUntakenStart(); }
    StartAttempt(const StartAttempt&) = delete;
    StartAttempt& operator=(const StartAttempt&) = delete;

  private:
    AbstractHardwareOscilloscopeFX2& m_scope;
  };

  // Sends the driver's start block (byte 0 becomes the start command) after
  // clearing the trigger flag; bit 0 of byte 1 picks stream mode. The
  // unit's events from here on belong to this new measurement, and so do
  // those of a stream this start started before. The caller holds the
  // driver mutex; a command the unit did not take leaves nothing begun.
  bool startMeasurement(const void* block, uint32_t length);
  void streamStarting() override;
  // The stop with the driver mutex held in lock: stops the instrument and
  // the stream, or in block mode waits a bounded time for an announced
  // trigger's event with the mutex released (the event handlers may need
  // it). Then the measurement has ended: events the unit sent before its
  // stop that are handed over only now are dropped. lock is held again on
  // return. False: the stop command failed (the stream then keeps running).
  bool stopMeasurement(std::unique_lock<std::mutex>& lock);
  std::function<void()> measurementEventTask(uint32_t event) override;
  // The unit's trigger address of the block just measured, read from its
  // register reg; none when the read fails (throws a std::exception). The
  // caller holds the driver mutex.
  std::optional<uint32_t> readTriggerAddress(uint16_t reg, TriggerAddressWidth width);
  // Reported in place of data ready for a block whose trigger address could
  // not be read: without it the record cannot be found in memory, and
  // samples read from anywhere else would pass for the record. The
  // measurement ends. Called without the driver mutex: a listener may start
  // the next measurement.
  void eventBlockNotFound();
  // Measures the channels' levels from one getData of recordLength samples
  // and updates results (one entry per channel: 0 undefined, 1 and 2 the
  // two outcomes). Throws std::invalid_argument "Unknown vt!" for a sample
  // type it cannot average and std::out_of_range for a range index outside
  // the channel's range list.
  void evaluateLinkTest(uint32_t mode, const std::vector<float>& expected,
                        std::vector<uint8_t>& results, bool clearUndefined, double tolerance);

  std::atomic<uint32_t> triggered{0};
  uint64_t recordLength = 0;
  uint64_t preSampleCount = 0;
  uint64_t triggerAddressOffset = 0;
  // Bound on the valid pre-samples when fullPreSamples is false; 0: none.
  uint64_t preSampleLimit = 0;
  bool fullPreSamples = false;
  uint8_t resolution = 0;
  // Per channel: the index of its range in its coupling's range list.
  std::vector<uint64_t> rangeIndex;
  bool rangeMaxReachable = false;
  // Written by the data-ready handling on the loop, asked for from any
  // thread.
  std::atomic<uint64_t> validPreSamples{0};
  // Memory address of the trigger sample: also the sample position.
  uint64_t readStart = 0;
  // Samples at the start of memory that never hold valid pre-samples.
  uint32_t preSampleMargin = 0;
  // Cycle of the sample-position counter; 0: none.
  uint64_t samplePositionPeriod = 0;

private:
  // Whether the loop handles an event that arrived in the measurement
  // arrivedIn: only while that measurement runs, and in block mode its
  // trigger once, then its data ready once.
  bool takeMeasurementEvent(uint32_t event, uint64_t arrivedIn);
  // Whether a block data ready that arrived in the measurement arrivedIn
  // can be that measurement's: false when the unit has no record of it.
  bool mayHaveRecordOf(uint64_t arrivedIn);
  void waitForAnnouncedTrigger(std::unique_lock<std::mutex>& lock);
  void beginMeasurement();
  // Ends what the start under way began and the unit never took: the
  // measurement, and the stream it started. Never throws.
  void abandonUntakenStart() noexcept;

  // The measurement the unit's events arrive in: twice its number, plus one
  // while it runs. 0 until the first start: a scope that never started one
  // hands on whatever comes.
  std::atomic<uint64_t> measurement{0};
  // What the start under way has begun that the unit has not taken yet:
  // its measurement, and the stream it started before its command (which
  // began that measurement). Under the driver mutex.
  bool measurementUntaken = false;
  bool streamUntaken = false;
  // Of the block measurements: the last that took its trigger, its data
  // ready. A second data ready must not move the record a caller is reading.
  std::atomic<uint64_t> triggerTakenIn{0};
  std::atomic<uint64_t> dataReadyTakenIn{0};
};

}  // namespace Zorvan
