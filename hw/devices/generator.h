#pragma once

#include "core/data_raw_type.h"
#include "devices/abstract_device.h"
#include "devices/abstract_hardware_generator.h"
#include "devices/abstract_hardware_generator_verify.h"
#include "devices/generator_capabilities.h"
#include "devices/generator_settings.h"
#include "devices/trigger_inputs.h"
#include "devices/trigger_outputs.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Zorvan {

// Waveform samples that are NaN or infinite have no output value; nothing
// is stored when one is found.
class NonFiniteSamples : public std::invalid_argument {
public:
  NonFiniteSamples() : std::invalid_argument("Samples must be finite") {}
};

// The device object behind a generator handle. It keeps its own copy of the
// driver's capabilities and the complete settings record, stores every
// property through the driver's Verify object and tells the driver about
// each change; a start hands the driver the whole record.
//
// Settings take no lock: one caller at a time changes, uploads to or starts
// one generator. Only the run state and the driver's start, stop and status
// are guarded, against the burst-completed event of a driver thread.
//
// Setters return nothing and ignore a request outside their conditions
// (NaN included); callers read the value back. A verification answer that
// is no finite number is refused with EInvalidValue before it is stored. Every "For" form answers for
// a context the caller gives and changes nothing.
//
// Built through AbstractDevice::create<Generator>(hardware); a failing
// Verify object lets its exception out of the constructor.
class Generator : public AbstractDevice, public TriggerInputs, public TriggerOutputs {
public:
  ~Generator() override;

  bool isControllable() const { return m_hardware->isControllable(); }
  const GeneratorCapabilities& getCapabilities() const { return m_capabilities; }
  const GeneratorSettings& getSettings() const { return m_settings; }

  // Signal type, frequency mode and mode.
  uint32_t getSignalType() const { return m_settings.signalType; }
  void setSignalType(uint32_t signalType);
  // The frequency mode in use: 2 while the signal type has none.
  uint32_t getFrequencyMode() const;
  uint32_t getFrequencyModes() const;
  uint32_t getFrequencyModes(uint32_t signalType) const;
  void setFrequencyMode(uint32_t frequencyMode);
  uint32_t getMode() const { return m_settings.mode; }
  uint64_t getModes() const;
  uint64_t getModesForContext(uint32_t signalType, uint32_t frequencyMode) const;
  uint64_t getModesNative() const { return m_capabilities.modes; }
  void setMode(uint32_t mode);

  // Output.
  bool getOutputEnable() const { return m_settings.outputEnable; }
  void setOutputEnable(bool enable);
  bool getOutputInvert() const { return m_settings.outputInvert; }
  void setOutputInvert(bool invert);

  // Amplitude and its ranges.
  double getAmplitude() const;
  double getAmplitudeMin() const { return getAmplitudeMinFor(m_settings.signalType); }
  double getAmplitudeMax() const { return getAmplitudeMaxFor(m_settings.signalType); }
  double getAmplitudeMinFor(uint32_t signalType) const;
  double getAmplitudeMaxFor(uint32_t signalType) const;
  double verifyAmplitude(double amplitude) const;
  double verifyAmplitudeFor(uint32_t signalType, bool autoRanging, uint64_t rangeIndex,
                            bool outputInvert, double amplitude, double offset) const;
  void setAmplitude(double amplitude);
  const std::vector<double>& getAmplitudeRanges() const { return m_capabilities.amplitudeRanges; }
  // The range in use: the instrument's own choice while it ranges itself.
  uint64_t getAmplitudeRangeIndex() const;
  double getAmplitudeRange() const;
  void setAmplitudeRange(double range);
  bool getAmplitudeAutoRanging() const;
  void setAmplitudeAutoRanging(bool autoRanging);

  // Frequency of the frequency mode in use.
  double getFrequency() const;
  double getFrequencyMin() const { return getFrequencyMinFor(getFrequencyMode(), m_settings.signalType); }
  double getFrequencyMax() const { return getFrequencyMaxFor(getFrequencyMode(), m_settings.signalType); }
  double getFrequencyMinFor(uint32_t frequencyMode, uint32_t signalType) const;
  double getFrequencyMaxFor(uint32_t frequencyMode, uint32_t signalType) const;
  double verifyFrequency(double frequency) const;
  double verifyFrequencyFor(uint32_t frequencyMode, uint32_t signalType, uint64_t dataLength,
                            double frequency, double width) const;
  void setFrequency(double frequency);

  double getOffset() const;
  double getOffsetMin() const { return getOffsetMinFor(m_settings.signalType); }
  double getOffsetMax() const { return getOffsetMaxFor(m_settings.signalType); }
  double getOffsetMinFor(uint32_t signalType) const;
  double getOffsetMaxFor(uint32_t signalType) const;
  double verifyOffset(double offset) const;
  double verifyOffsetFor(uint32_t signalType, bool outputInvert, double offset,
                         double amplitude) const;
  void setOffset(double offset);

  double getPhase() const;
  double getPhaseMin() const { return getPhaseMinFor(m_settings.signalType); }
  double getPhaseMax() const { return getPhaseMaxFor(m_settings.signalType); }
  double getPhaseMinFor(uint32_t signalType) const;
  double getPhaseMaxFor(uint32_t signalType) const;
  double verifyPhase(double phase) const { return verifyPhaseFor(m_settings.signalType, phase); }
  double verifyPhaseFor(uint32_t signalType, double phase) const;
  void setPhase(double phase);

  // Symmetry answers 0.5 where it does not apply.
  double getSymmetry() const;
  double getSymmetryMin() const { return getSymmetryMinFor(m_settings.signalType); }
  double getSymmetryMax() const { return getSymmetryMaxFor(m_settings.signalType); }
  double getSymmetryMinFor(uint32_t signalType) const;
  double getSymmetryMaxFor(uint32_t signalType) const;
  double verifySymmetry(double symmetry) const {
    return verifySymmetryFor(m_settings.signalType, symmetry);
  }
  double verifySymmetryFor(uint32_t signalType, double symmetry) const;
  void setSymmetry(double symmetry);

  // Pulse width.
  double getWidth() const;
  double getWidthMin() const;
  double getWidthMax() const;
  double getWidthMinFor(uint32_t signalType, double frequency) const;
  double getWidthMaxFor(uint32_t signalType, double frequency) const;
  double verifyWidth(double width) const;
  double verifyWidthFor(uint32_t signalType, double width, double frequency) const;
  void setWidth(double width);

  // Edge times of the pulse; the context is signal type, frequency,
  // symmetry, width and the other edge's time.
  double getLeadingEdgeTime() const;
  double getLeadingEdgeTimeMin() const { return verifyLeadingEdgeTime(0); }
  double getLeadingEdgeTimeMax() const;
  double verifyLeadingEdgeTime(double time) const;
  double verifyLeadingEdgeTimeFor(uint32_t signalType, double time, double frequency,
                                  double symmetry, double width, double trailingEdgeTime) const;
  void setLeadingEdgeTime(double time);
  double getTrailingEdgeTime() const;
  double getTrailingEdgeTimeMin() const { return verifyTrailingEdgeTime(0); }
  double getTrailingEdgeTimeMax() const;
  double verifyTrailingEdgeTime(double time) const;
  double verifyTrailingEdgeTimeFor(uint32_t signalType, double time, double frequency,
                                   double symmetry, double width, double leadingEdgeTime) const;
  void setTrailingEdgeTime(double time);

  // Waveform length in samples.
  uint64_t getDataLength() const;
  uint64_t getDataLengthMin() const { return getDataLengthMinFor(m_settings.signalType); }
  uint64_t getDataLengthMax() const { return getDataLengthMaxFor(m_settings.signalType); }
  uint64_t getDataLengthMinFor(uint32_t signalType) const;
  uint64_t getDataLengthMaxFor(uint32_t signalType) const;
  uint64_t verifyDataLength(uint64_t length) const {
    return verifyDataLengthFor(length, m_settings.signalType);
  }
  uint64_t verifyDataLengthFor(uint64_t length, uint32_t signalType) const;

  // Bursts: each family applies only in its modes; these setters store
  // without asking whether the instrument is controllable.
  bool hasBurstCount() const { return hasBurstCountFor(m_settings.mode); }
  bool hasBurstCountFor(uint32_t mode) const;
  uint64_t getBurstCount() const;
  uint64_t getBurstCountMin() const { return hasBurstCount() ? 1 : 0; }
  uint64_t getBurstCountMax() const;
  void setBurstCount(uint64_t count);
  bool hasBurstSampleCount() const { return hasBurstSampleCountFor(m_settings.mode); }
  bool hasBurstSampleCountFor(uint32_t mode) const;
  uint64_t getBurstSampleCount() const;
  uint64_t getBurstSampleCountMin() const;
  uint64_t getBurstSampleCountMax() const;
  void setBurstSampleCount(uint64_t count);
  bool hasBurstSegmentCount() const;
  // The mode is allowed for the signal type and frequency mode.
  bool hasBurstSegmentCountFor(uint32_t mode, uint32_t signalType, uint32_t frequencyMode) const;
  uint64_t getBurstSegmentCount() const;
  uint64_t getBurstSegmentCountMin() const { return getBurstSegmentCountMinFor(m_settings.mode); }
  uint64_t getBurstSegmentCountMinFor(uint32_t mode) const;
  uint64_t getBurstSegmentCountMax() const;
  uint64_t getBurstSegmentCountMaxFor(uint32_t mode, uint32_t signalType, uint32_t frequencyMode,
                                      uint64_t dataLength, double frequency) const;
  uint64_t verifyBurstSegmentCount(uint64_t count) const;
  uint64_t verifyBurstSegmentCountFor(uint64_t count, uint32_t mode, uint32_t signalType,
                                      uint32_t frequencyMode, uint64_t dataLength,
                                      double frequency) const;
  void setBurstSegmentCount(uint64_t count);

  // Run control. The driver's start, stop and getStatus run under the
  // mutex that the burst-completed event takes on a driver thread, so a
  // driver must never wait inside them for a thread that is delivering
  // that event.
  bool start();
  bool stop();
  bool isRunning() const;
  bool isBurstActive() const;
  // The mode waits for a trigger input, so start needs an enabled one.
  bool needsTriggerInput() const;
  bool isTriggerInputEnabled() const;
  // 1 when stopped; while running 1 << the driver's status index, plus 4 in
  // a burst; 0 when the driver knows no status.
  uint32_t getStatus() const;

  // Waveform upload for the arbitrary signal type. False when the type is
  // not the arbitrary one or not offered, the instrument is not
  // controllable, there are more samples than the instrument holds, or the
  // samples cannot be converted; then nothing changed. setData throws
  // NonFiniteSamples for a NaN or infinite sample.
  bool setData(const float* samples, uint64_t count, uint32_t signalType);
  bool setDataRaw(const void* samples, uint64_t count, uint32_t signalType);
  // Fills count samples of the raw type with value; only unsigned 16-bit
  // samples are known.
  static void fillRawData(DataRawType type, void* destination, uint64_t value, uint64_t count);

  void onHardwareEvent(Event event, uint32_t value) override;
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) override;
  void outputChanged(const TriggerOutput& output) override;
  bool trigger(uint32_t id) override;

private:
  friend class AbstractDevice;

  explicit Generator(std::shared_ptr<AbstractHardwareGenerator> hardware);

  std::shared_ptr<AbstractHardwareGeneratorVerify> verifier() const;
  bool hasSignalType(uint32_t signalType) const;
  bool hasFrequency() const;
  double currentFrequency() const;
  uint64_t currentDataLength() const { return dataLengthOf(m_settings.signalType); }
  uint64_t dataLengthOf(uint32_t signalType) const;
  double symmetryOf(uint32_t signalType) const;
  double widthOf(uint32_t signalType) const;
  bool hasEdgeTimes(uint32_t signalType) const;
  bool isModeAllowed(uint32_t mode) const;
  // Whether a start has begun a burst since the driver emitted the end of
  // the numbered one, so that the caller would take that end for the new
  // burst's. Under the mutex.
  bool isTakenForANewBurst(uint64_t burst) const;
  uint64_t firstRangeNotBelow(double value) const;
  // Brings the mode into line with the signal type and frequency mode.
  void fixMode();
  // Shrinks both edge times of a pulse in proportion when together they no
  // longer fit its period.
  void verifyEdgeTimes();
  void storeFrequency(double frequency);
  void notify(void (AbstractHardwareGenerator::*notification)(const GeneratorSettings&));
  void notifyIfEnabled(void (AbstractHardwareGenerator::*notification)(const GeneratorSettings&));

  std::shared_ptr<AbstractHardwareGenerator> m_hardware;
  const GeneratorCapabilities m_capabilities;
  GeneratorSettings m_settings;
  bool m_running = false;
  bool m_burstActive = false;
  mutable std::mutex m_mutex;
};

}  // namespace Zorvan
