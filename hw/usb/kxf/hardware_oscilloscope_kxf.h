#pragma once

#include "core/eeprom_iff.h"
#include "devices/cabled_kxcf_member.h"
#include "usb/fx3/abstract_hardware_oscilloscope_fx3.h"
#include "usb/kxf/kxf_acquisition_image.h"
#include "usb/kxf/kxf_chip_control.h"
#include "usb/kxf/kxf_device_data.h"
#include "usb/kxf/kxf_resistance.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

// The driver of the four-channel KXF family: construction brings the
// instrument from its configured FPGA to an initialised state (front ends,
// clock chip, ADC) and takes identity and calibration from the device data.
// Start, stop, setters, object io, the event handlers and block reads hold
// the driver mutex.
class HardwareOscilloscopeKXF : public AbstractHardwareOscilloscopeFX3, public CabledKXCFMember {
public:
  static constexpr uint16_t channelCount = 4;

  // Throws AbstractHardware::ENoCalibration for unusable device data and
  // what the controller throws for a failed step.
  HardwareOscilloscopeKXF(std::shared_ptr<FX3> controller, const EepromIFF& deviceData);
  ~HardwareOscilloscopeKXF() override;

  // Every failure inside answers false; nothing leaves as an exception.
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  bool stop() override;
  bool forceTrigger() override;
  void onUsbEvent(uint32_t event) override;
  void eventTriggered() override;
  void eventDataReady() override;
  uint32_t readData(void* const* buffers, uint16_t channelCount, uint32_t start,
                    uint32_t length) override;
  uint32_t postProcessData(void* const* buffers, uint16_t channelCount, uint32_t count) override;
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

  bool isTimeoutTriggered() override { return trigger.timeout; }
  bool isForceTriggered() override { return trigger.force; }
  bool isChannelTriggered(uint16_t channel) override;
  bool isTriggerInputTriggered(uint32_t id) override;
  // Both read what the event thread last wrote; a combination asks from its
  // own thread.
  bool isTriggeredThroughBus() override;
  uint64_t getValidPreSampleCount() override;
  int64_t getDataRawValueMin(uint16_t channel) override;
  int64_t getDataRawValueZero(uint16_t channel) override;
  int64_t getDataRawValueMax(uint16_t channel) override;
  bool isRangeMaxReachable(uint16_t /*channel*/) override { return true; }
  const std::vector<uint8_t>* getLinkTestData() override { return &linkTestResults; }
  bool setEarthLockEnabled(uint16_t channel, bool enabled) override;
  bool setEarthLockThreshold(uint16_t channel, double amperes) override;
  void setCombineMode(uint32_t mode) override;
  uint64_t getSamplePositionPeriod() override;
  uint64_t getSamplePosition() override { return triggerPosition; }
  void setSamplePosition(uint64_t position) override;

  Kind getCabledKind() const override { return Kind::KXF; }
  uint32_t getSyncPosition() override;
  uint32_t getSamplesPerClock() override;

  // The resistance-measurement current of a channel for a target; written
  // to the front end when it changed.
  uint16_t setResistanceCurrent(uint16_t channel, double target);

  // The same threshold setter, outside the virtual table.
  bool setEarthLockThresholdDirect(uint16_t channel, double amperes);
  // The clock chip with the driver's device data, trim and combination.
  bool setClock(uint32_t index, uint32_t source, uint64_t frequencyIndex, uint32_t output);
  bool setAdcMode(uint32_t mode, uint8_t channelMask);

  const KxfDeviceData& getDeviceData() const { return deviceData; }
  KxfChipControl& getChips() { return chips; }
  bool isInitialised() const { return initialised; }

  uint32_t getAdcMode() const { return adcMode; }
  const KxfAcquisitionPlan& getAcquisitionPlan() const { return plan; }
  uint32_t getSyncOffset() const { return syncOffset; }
  double getUserClockTrim() const { return userClockTrim; }

protected:
  void postUsbEvent(uint32_t event) override;

private:
  // What the last start set up for one channel.
  struct ChannelMeasurement {
    uint64_t range = 0;
    uint32_t span = 0;
    bool earthLock = false;
    uint16_t currentCode = 0;
    KxfResistanceRange resistance;
    KxfResistanceCircuit circuit = KxfResistanceCircuit::SingleEnded;
    double volts = 0;
    double ohms = 0;
    int64_t rawMin = 0;
    int64_t rawZero = 0;
    int64_t rawMax = 0;
  };
  // Causes of the last trigger.
  struct TriggerCauses {
    bool triggered = false;
    std::array<bool, 4> channels{};
    std::array<bool, 2> inputs{};
    bool timeout = false;
    bool force = false;
    bool origin = false;
    uint8_t channelBits = 0;
    uint8_t statusBits = 0;
    std::array<uint8_t, 2> inputBits{};
  };

  void applyDeviceData();
  KxfClockContext clockContext() const;
  std::array<bool, 4> differentialChannels() const;

  bool startLocked(const OscilloscopeSettings& settings, bool initialiseOnly);
  void setUpChannel(const OscilloscopeSettings& settings, uint16_t channel, bool linkTest,
                    const std::vector<uint16_t>& enabled, uint8_t& fullScale);
  bool arm(const OscilloscopeSettings& settings);
  double levelValue(uint16_t channel, double value) const;
  void resetMeasurement();
  // Event handling with the driver mutex held; answer whether the base
  // event is due.
  bool triggeredLocked();
  bool dataReadyLocked();
  uint32_t correctionSamples() const;
  uint32_t readBlockLocked(void* const* buffers, uint16_t channelCount, uint32_t start,
                           uint32_t length);
  void evaluateLinkTest();
  void checkEarthLock();
  uint32_t ioLocked(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                    uint32_t* outLength);
  uint32_t signedImageIo(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                         uint32_t* outLength);
  void sendCommandBlock(const std::vector<uint8_t>& entries);

  KxfChipControl chips;
  KxfDeviceData deviceData;
  std::array<KxfResistanceRecord, 4> resistanceRecords{};
  std::vector<uint8_t> linkTestResults = std::vector<uint8_t>(channelCount, 0);
  double userClockTrim = 0.0;
  bool initialised = false;

  // Set by a start.
  uint32_t adcMode = KxfChipControl::adcModeNone;
  std::array<uint16_t, 2> branchNumbers{};
  bool branchNumbersSet = false;
  uint8_t resolution = 8;
  double sampleRate = 0;
  bool triggerArmed = false;
  bool combined = false;
  bool clockMaster = false;
  std::array<ChannelMeasurement, 4> measurement{};
  std::array<uint16_t, 4> currentCodes{};
  KxfAcquisitionPlan plan;
  std::array<uint8_t, 112> imageCache{};

  // Of the measurement in progress.
  TriggerCauses trigger;
  uint32_t triggerPosition = 0;
  uint16_t syncPosition = 0;
  uint32_t syncOffset = 0;
  uint64_t measuredPreSamples = 0;
  std::atomic<bool> pending{false};
  // Cleared when working out the trigger position failed: the block read
  // then gives nothing rather than samples from an unknown place.
  bool positionKnown = true;
  // The status keeps its bits until the next start, so every later
  // measurement event sees them again: a run is triggered and ready once.
  bool dataReadyTaken = false;
  // Set once the block measurement is armed. Arming is what clears the
  // status, so before it (after an initialising start, which arms nothing)
  // the status still shows the run before, and a late event of that run
  // would report it again as this one's.
  bool blockArmed = false;
  uint32_t linkTestState = 0;
};

}  // namespace Zorvan
