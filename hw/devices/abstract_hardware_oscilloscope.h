#pragma once

#include "core/data_raw_type.h"
#include "devices/abstract_combi_detect.h"
#include "devices/abstract_hardware.h"
#include "devices/oscilloscope_capabilities.h"
#include "devices/oscilloscope_settings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Zorvan {

// The interface of every oscilloscope driver. The Oscilloscope device object
// calls it; the driver reports its events through the emitters below, on
// its own event loop.
class AbstractHardwareOscilloscope : public virtual AbstractHardware {
public:
  ~AbstractHardwareOscilloscope() override;

  const OscilloscopeCapabilities& getCapabilities() const { return capabilities; }
  std::unique_ptr<AbstractCombiDetect>& getCombiDetect() { return combiDetect; }
  bool isCombinable() const { return combiDetect != nullptr; }

  uint32_t getCombineMode() const { return combineMode; }
  bool getCombineClockOutput() const { return combineClockOutput; }
  bool getCombineTriggerOutput() const { return combineTriggerOutput; }
  bool getCombineTriggerInput() const { return combineTriggerInput; }
  bool getCombineSyncOutput() const { return combineSyncOutput; }

  // Emitters, called on the event loop; drivers override them to work on
  // the data before the event goes out.
  virtual void eventDataReady();
  virtual void eventDataOverflow();
  virtual void eventTriggered();
  virtual void eventScpEarthLockError(uint16_t channel);
  virtual void eventMeasurementEnded();

  // Causes of the last trigger.
  virtual bool isTimeoutTriggered() { return false; }
  virtual bool isForceTriggered() { return false; }
  virtual bool isChannelTriggered(uint16_t /*channel*/) { return false; }
  virtual bool isTriggerInputTriggered(uint32_t /*id*/) { return false; }

  // Writes every setting to the instrument and starts, or with
  // initialiseOnly only prepares it. False: the instrument refused.
  virtual bool start(const OscilloscopeSettings& settings, bool initialiseOnly) = 0;
  virtual bool stop() = 0;
  virtual bool forceTrigger() = 0;
  // Copies up to length samples per channel, from start on, into each
  // non-null buffer below channelCount, in the channel's raw type; returns
  // the samples copied per channel.
  virtual uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                           uint32_t length) = 0;
  // getData into buffers sized for the raw types given per channel, the
  // types the caller also reads the samples as. A channel whose type is
  // not the one given fails the whole read (0) instead of being copied in
  // another size. Drivers whose types can change while a read is on its
  // way check again once the samples are in.
  // The raw types of the first channelCount channels as they stand now.
  std::vector<DataRawType> getDataRawTypes(uint16_t channelCount);
  virtual uint32_t getDataSizedFor(void* const* buffers, uint16_t channelCount, uint32_t start,
                                   uint32_t length, const DataRawType* types);
  // One result per channel of the last LinkTest measurement; null for none.
  virtual const std::vector<uint8_t>* getLinkTestData() { return nullptr; }
  virtual uint32_t getMeasuredSegmentCount() { return 0; }
  // Pre-trigger samples really measured in the last block measurement.
  virtual uint64_t getValidPreSampleCount() = 0;
  virtual int64_t getDataRawValueMin(uint16_t channel) = 0;
  virtual int64_t getDataRawValueZero(uint16_t channel) = 0;
  virtual int64_t getDataRawValueMax(uint16_t channel) = 0;
  // Whether the maximum code is itself a valid full-scale sample.
  virtual bool isRangeMaxReachable(uint16_t channel) = 0;
  virtual DataRawType getDataRawType(uint16_t channel) = 0;
  virtual bool setEarthLockEnabled(uint16_t /*channel*/, bool /*enabled*/) { return false; }
  virtual bool setEarthLockThreshold(uint16_t /*channel*/, double /*threshold*/) { return false; }
  // Mode 0 leaves any combination and clears the four flags through their
  // setters, so that drivers hear of each.
  virtual void setCombineMode(uint32_t mode);
  virtual void setCombineClockOutput(bool on) { combineClockOutput = on; }
  virtual void setCombineTriggerOutput(bool on) { combineTriggerOutput = on; }
  virtual void setCombineTriggerInput(bool on) { combineTriggerInput = on; }
  virtual void setCombineSyncOutput(bool on) { combineSyncOutput = on; }
  // Cycle length of the sample-position counter; 0 when there is none.
  virtual uint64_t getSamplePositionPeriod() = 0;
  virtual uint64_t getSamplePosition() = 0;
  virtual void setSamplePosition(uint64_t position) = 0;
  // Whether this member's last trigger came over the combining bus from
  // another member.
  virtual bool isTriggeredThroughBus() { return false; }

  // Measurement identity. The device object numbers its measurements and
  // names each to the driver before the driver's start (beginRun) and ends
  // it once the driver's stop has returned (endRun). Events a driver posts
  // through postRunEvent carry the run of the moment they were posted; one
  // whose run has ended by the time the loop reaches it is dropped, so a
  // stopped driver reports nothing after its stop and a late event of an
  // old measurement never counts for a new one.
  void beginRun(uint64_t run) { m_run.store(run); }
  // Ends the run only while it is still the present one.
  void endRun(uint64_t run);
  // For the slots of eventSignal, on the thread that emits: the run of the
  // event being emitted, 0 for an event that carries none.
  uint64_t getEmittingRun() const;

  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

protected:
  explicit AbstractHardwareOscilloscope(uint16_t channelCount);

  // Posts emit, which calls an emitter, to the event loop as an event of
  // the present run (see beginRun).
  void postRunEvent(std::function<void()> emit);
  // The run named by the last beginRun, or the mark of an ended one.
  uint64_t getPresentRun() const { return m_run.load(); }

  OscilloscopeCapabilities capabilities;
  std::unique_ptr<AbstractCombiDetect> combiDetect;
  uint32_t combineMode = 0;  // 0 alone, 1 cabled, 2 wireless combination
  bool combineSyncOutput = false;
  bool combineClockOutput = false;   // master of a cabled combination
  bool combineTriggerOutput = false;  // master of a cabled combination
  bool combineTriggerInput = false;   // the other members

private:
  static constexpr uint64_t kRunEnded = UINT64_MAX;
  // 0 until the first beginRun: a driver started by another driver, not by
  // a device object, posts events that carry no run.
  std::atomic<uint64_t> m_run{0};
};

}  // namespace Zorvan
