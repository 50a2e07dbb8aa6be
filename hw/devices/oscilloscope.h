#pragma once

#include "core/data_raw_type.h"
#include "core/delayed_callback.h"
#include "devices/abstract_device.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "devices/invalid_value.h"
#include "devices/oscilloscope_channel.h"
#include "devices/trigger_inputs.h"
#include "devices/trigger_outputs.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Zorvan {

// The device object behind an oscilloscope handle. It keeps the complete,
// verified settings of the instrument (nothing reaches the instrument before
// a start), runs measurements over any driver and turns the driver's events
// into the caller's events and readable data.
//
// Settings and channels take no lock: one caller at a time changes one
// instrument's settings, and not during a start. The status block alone is
// shared with the driver's event loop and the software time-out thread; its
// mutex is never held while the driver is called.
class Oscilloscope : public AbstractDevice, public TriggerInputs, public TriggerOutputs {
public:
  class EMeasurementRunning : public std::runtime_error {
  public:
    EMeasurementRunning() : std::runtime_error("Measurement running") {}
  };
  class ENoActiveChannels : public std::runtime_error {
  public:
    ENoActiveChannels() : std::runtime_error("No active channels") {}
  };
  class ENoLinkTestSupport : public std::runtime_error {
  public:
    ENoLinkTestSupport() : std::runtime_error("No LinkTest support") {}
  };
  // Build through AbstractDevice::create<Oscilloscope>, which owns the
  // object from the start. Throws std::invalid_argument for a driver
  // without an oscilloscope verification object.
  Oscilloscope(std::shared_ptr<AbstractHardwareOscilloscope> hardware, bool ignoreHardwareEvents);
  ~Oscilloscope() override;

  AbstractHardwareOscilloscope& getOscilloscopeHardware() const { return *hardware; }
  const OscilloscopeCapabilities& getCapabilities() const { return *capabilities; }
  AbstractHardwareOscilloscopeVerify& getVerify() const { return *m_verify; }
  const OscilloscopeSettings& getSettings() const { return settings; }

  // --- Acquisition settings ---------------------------------------------
  uint32_t getMeasureModes() const { return capabilities->measureModes; }
  uint32_t getMeasureMode() const { return settings.measureMode; }
  void setMeasureMode(uint32_t measureMode);
  // Block mode: the present mode is 1 and the instrument has it.
  bool isBlockMode() const;

  uint32_t getAutoResolutionModes() const { return autoResolutionModes; }
  uint32_t getAutoResolutionMode() const { return autoResolutionMode; }
  void setAutoResolutionMode(uint32_t mode);
  const std::vector<uint8_t>& getResolutions() const { return capabilities->resolutions; }
  uint8_t getResolution() const { return settings.resolution; }
  void setResolution(uint8_t resolution);
  bool isResolutionEnhanced() const { return isResolutionEnhancedEx(settings.resolution); }
  bool isResolutionEnhancedEx(uint8_t resolution) const;

  uint32_t getClockSources() const { return capabilities->clockSources; }
  uint32_t getClockSource() const { return settings.clockSource; }
  void setClockSource(uint32_t source);
  const std::vector<double>& getClockSourceFrequencies() const {
    return getClockSourceFrequenciesEx(settings.clockSource);
  }
  const std::vector<double>& getClockSourceFrequenciesEx(uint32_t source) const;
  double getClockSourceFrequency() const;
  void setClockSourceFrequency(double frequency);

  uint32_t getClockOutputs() const { return capabilities->clockOutputs; }
  uint32_t getClockOutput() const { return settings.clockOutput; }
  void setClockOutput(uint32_t output);
  const std::vector<double>& getClockOutputFrequencies() const {
    return getClockOutputFrequenciesEx(settings.clockOutput);
  }
  const std::vector<double>& getClockOutputFrequenciesEx(uint32_t output) const;
  double getClockOutputFrequency() const;
  void setClockOutputFrequency(double frequency);

  double getPreSampleRatio() const { return settings.preSampleRatio; }
  void setPreSampleRatio(double ratio);
  bool hasPresamplesValid() const;
  bool hasPresamplesValidEx(uint32_t measureMode) const;
  bool getPresamplesValid() const { return settings.presamplesValid && hasPresamplesValid(); }
  bool setPresamplesValid(bool valid);

  bool hasTrigger() const { return isBlockMode(); }
  bool hasTriggerEx(uint32_t measureMode) const;

  uint64_t getRecordLengthMax() const { return getRecordLengthMaxEx(settings.measureMode, 0); }
  uint64_t getRecordLengthMaxEx(uint32_t measureMode, uint8_t resolution) const;
  uint64_t getRecordLength() const { return settings.recordLength; }
  uint64_t verifyRecordLength(uint64_t recordLength) const;
  uint64_t verifyRecordLengthEx(uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
                                const std::vector<bool>& enabledChannels) const;
  void setRecordLength(uint64_t recordLength);

  double getSampleRateMax() const;
  double getSampleRate() const { return settings.sampleRate; }
  double verifySampleRate(double sampleRate) const;
  // Finite and between the lowest and the highest rate of the mode.
  bool isSampleRateWithinCapabilities(double sampleRate) const;
  double verifySampleRateEx(double sampleRate, uint32_t measureMode, uint8_t resolution,
                            const std::vector<bool>& enabledChannels) const;
  void verifySampleRatesEx(double* sampleRates, uint64_t count, uint32_t measureMode,
                           uint32_t autoResolutionMode, uint8_t resolution,
                           const std::vector<bool>& enabledChannels) const;
  void setSampleRate(double sampleRate);

  uint32_t getSegmentCountMax() const;
  uint32_t getSegmentCountMaxEx(uint32_t measureMode) const;
  uint32_t getSegmentCount() const;
  void setSegmentCount(uint32_t segmentCount);
  uint32_t verifySegmentCount(uint32_t segmentCount) const;
  uint32_t verifySegmentCountEx(uint32_t segmentCount, uint32_t measureMode,
                                uint64_t recordLength,
                                const std::vector<bool>& enabledChannels) const;

  bool hasTriggerDelay() const;
  bool hasTriggerDelayEx(uint32_t measureMode) const;
  double getTriggerDelayMax() const;
  double getTriggerDelayMaxEx(uint32_t measureMode, double sampleRate) const;
  double getTriggerDelay() const;
  void setTriggerDelay(double delay);
  double verifyTriggerDelay(double delay) const;
  double verifyTriggerDelayEx(uint32_t measureMode, double delay, double sampleRate) const;

  // Time-outs beyond what the instrument can wait are timed here, in whole
  // hundredths of a second up to a year; the instrument then waits for ever.
  double getTriggerTimeout() const;
  void setTriggerTimeout(double timeout);
  double verifyTriggerTimeout(double timeout) const;
  double verifyTriggerTimeoutEx(uint32_t measureMode, double timeout, double sampleRate) const;

  uint64_t getValidPreSampleCount() const;
  bool hasLinkTest() const;

  uint16_t getChannelCount() const { return static_cast<uint16_t>(channels.size()); }
  // Null when the index is not below the count.
  OscilloscopeChannel* getChannel(uint16_t index) const;
  std::vector<bool> getEnabledChannels() const;
  std::vector<bool> getTriggerEnabledChannels() const;
  // Makes the change (of the channels enabled, say), verifies record length
  // and sample rate again for it and checks every channel's trigger. When
  // the length or rate cannot be held, the change is undone and the
  // refusal passes on.
  void reapplyAcquisitionSettings(const std::function<void()>& change = {});

  // --- Trigger inputs ------------------------------------------------------
  bool isAvailable(const TriggerInput& input) override;
  bool isAvailableEx(const TriggerInput& input, uint32_t measureMode) override;
  bool isTriggered(const TriggerInput& input) override;

  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) override;

  // --- Measurement ---------------------------------------------------------
  bool isRunning() const;
  bool isDataReady() const;
  bool isDataOverflow() const;
  bool isTriggered() const;
  bool isTimeoutTriggered() const;
  bool isForceTriggered() const;
  bool isLinkTestCompleted() const;

  // Throws EMeasurementRunning, ENoActiveChannels, "Hardware start failed"
  // or the driver's own exception; running is false after any of them.
  void start();
  bool stop();
  bool forceTrigger();
  // Each read takes one booked measurement; samples from start on, at most
  // count per channel, into the non-null buffers. Returns the samples
  // written per channel; 0 on any failure, never throws.
  uint64_t getDataRaw(void* const* buffers, uint16_t channelCount, uint64_t start,
                      uint64_t count);
  uint64_t getData(float* const* buffers, uint16_t channelCount, uint64_t start, uint64_t count);

  void startLinkTest();
  void startLinkTestEx(const std::vector<bool>& channelSelection);
  // The driver's result of a completed LinkTest run, once; null otherwise.
  const std::vector<uint8_t>* getLinkTestData();

  // Delay in seconds of the software time-out armed by the last start, 0
  // when none was armed.
  double getArmedTimeoutDelay() const;

  void onHardwareEvent(Event event, uint32_t value) override;

protected:
  bool isOwnThread() const override;
  // Stops the measurement of this device, so that its destruction later
  // has nothing to stop on a driver the new owner may be measuring with.
  void onHardwareHandedOver() override;

private:
  struct Status {
    uint32_t dataReadyCount = 0;
    bool running = false;
    bool overflow = false;
    bool triggered = false;
    bool measurementEnded = false;
    bool linkTestCompleted = false;
  };
  // What the last hardware start handed to the driver.
  struct StartCopies {
    uint32_t measureMode = 0;
    uint64_t recordLength = 0;
    uint32_t segmentCount = 0;
    double preSampleRatio = 0;
    double triggerTimeout = 0;
    bool linkTest = false;
  };
  using TimeoutPointer = std::unique_ptr<DelayedCallback>;

  bool hasMeasureMode(uint32_t measureMode) const;
  // Makes the change, then sets record length and sample rate again; when
  // either cannot be held, the change is undone and the refusal passes on:
  // the scope never holds a rate or length its settings cannot.
  void changeAcquisition(const std::function<void()>& change);
  double hardwareTimeoutMax(double sampleRate) const;
  double presentTriggerTimeout() const;
  // Stores a verified time-out, timing it here when the instrument cannot.
  void storeTriggerTimeout(double timeout);
  // A verified segment count the settings can hold; EInvalidValue for more
  // than the capabilities' most.
  uint32_t acceptedSegmentCount(uint32_t verified) const;

  // Claims the instrument for a new run (EMeasurementRunning when another
  // has it) and starts the driver on the settings, for a LinkTest on the
  // selected channels when given; returns the number of the run started.
  uint64_t startHardware(bool linkTest, const std::vector<bool>* linkTestChannels);
  // A start of run that failed: the claim goes, if no later start took over.
  void abandonRun(uint64_t run);
  // The driver has started the run being started, or failed to.
  void endDriverStart(uint64_t run);
  // Returns once no start on another thread is handing its run to the driver.
  void waitForDriverStart();
  void armSoftwareTimeout(uint64_t run);
  // Stops the driver's run number run; false when the driver refused.
  bool stopHardware(uint64_t run);
  // Stops a measurement still running, whatever the driver answers.
  void stopQuietly() noexcept;
  // The caller holds statusMutex: takes the armed time-out out, to be
  // released once the lock is gone.
  TimeoutPointer takeTimeout();
  // Destroys the time-out and the parked ones, except one whose own thread
  // this is: that one stays parked for a release on another thread.
  void releaseTimeout(TimeoutPointer timeout);
  StartCopies startCopies() const;

  // The caller holds statusMutex: a driver event of run eventRun (0: one
  // that carries none) belongs to the measurement now running.
  bool isPresentRun(uint64_t eventRun) const;
  void onDataReady(uint64_t eventRun);
  void onStatusFlagEvent(uint64_t eventRun, Event event, bool Status::*flag, uint32_t value);
  void onMeasurementEnded(uint64_t eventRun, uint32_t value);

  // Takes one booked measurement and its start copies; false when none.
  bool takeDataReady(StartCopies& copies);
  // The raw read once a measurement is booked, into buffers sized for
  // types: one read sizes, copies, ranges and converts by these alone.
  uint64_t readBooked(void* const* buffers, uint16_t channelCount, uint64_t start, uint64_t count,
                      const StartCopies& copies, const std::vector<DataRawType>& types);
  // Samples of the request that lie before the first valid pre-sample.
  uint64_t preSampleGap(const StartCopies& copies, uint64_t start, uint64_t count) const;
  bool convertToFloat(void* const* raw, float* const* out, uint16_t channelCount, uint64_t count,
                      const std::vector<DataRawType>& types);
  void autoRange(void* const* buffers, uint16_t channelCount, uint64_t count,
                 const std::vector<DataRawType>& types);

  std::shared_ptr<AbstractHardwareOscilloscope> hardware;
  const OscilloscopeCapabilities* capabilities;
  std::shared_ptr<AbstractHardwareOscilloscopeVerify> m_verify;
  OscilloscopeSettings settings;
  bool softwareTimeoutActive = false;
  double softwareTimeout = 0;

  // Shared by reads, taken whole by a start: a start waits for the reads
  // in progress and reads wait for a start.
  std::shared_mutex m_readMutex;
  std::mutex m_autoRangeMutex;
  mutable std::mutex statusMutex;
  // Guarded by statusMutex, as are the start copies, the time-outs and the
  // run number: the event loop and the time-out thread read them.
  Status status;
  StartCopies m_start;
  TimeoutPointer timeoutCallback;
  std::vector<TimeoutPointer> m_parkedTimeouts;
  uint64_t m_run = 0;
  double m_armedDelay = 0;
  // The run whose start is still handing it to the driver, and the thread
  // doing so. A stop waits until the driver has started (m_driverStarted):
  // a driver's stop that came first would find nothing to stop, and the
  // driver would then measure on under a run the scope has ended.
  uint64_t m_startingRun = 0;
  std::thread::id m_startingThread;
  std::condition_variable m_driverStarted;

  uint32_t autoResolutionModes = 0;
  uint32_t autoResolutionMode = 0;
  bool ignoreHardwareEvents;
  std::atomic<bool> allowStartWithoutChannels{false};
  std::vector<std::unique_ptr<OscilloscopeChannel>> channels;
};

}  // namespace Zorvan
