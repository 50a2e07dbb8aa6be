#pragma once

#include "core/eeprom_iff.h"
#include "core/locked_value.h"
#include "devices/cabled_kxcf_member.h"
#include "usb/abstract_hardware_oscilloscope_fx2.h"
#include "usb/kxc/calibration_kxc.h"
#include "usb/kxc/clock_generator_kxc.h"
#include "usb/kxc/generator_link_kxc.h"
#include "usb/kxc/segment_records_kxc.h"
#include "usb/kxc/trigger_record_kxc.h"

#include <array>
#include <chrono>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan {

class CombiDetectQMBKXC;

// The scope of the KXC family (KXC, AVC and the three-channel 4410-60):
// converter, clock chip, front ends and combining-bus lines behind an FX2
// controller. Create it with makeUsbHardware.
class HardwareOscilloscopeKXC : public AbstractHardwareOscilloscopeFX2, public CabledKXCFMember {
public:
  // Throws AbstractHardware::ENoCalibration for device data the scope
  // cannot use, and the controller's errors when the instrument cannot be
  // set up.
  HardwareOscilloscopeKXC(std::shared_ptr<FX2> controller,
                          const std::shared_ptr<EepromIFF>& deviceData, uint16_t channelCount);
  ~HardwareOscilloscopeKXC() override;

  // Takes the driver mutex. Converter, clock and front-end errors leave as
  // exceptions before the start command is sent; what was written by then
  // stays cached, so the next start compares against the instrument's state.
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  int64_t getDataRawValueMin(uint16_t channel) override;
  int64_t getDataRawValueZero(uint16_t channel) override;
  int64_t getDataRawValueMax(uint16_t channel) override;
  const std::vector<uint8_t>* getLinkTestData() override { return &linkTestResults; }

  // Measurement records and block data. The handlers, stop and the
  // LinkTest continuation take the driver mutex; the record queue and the
  // rings have a lock of their own, taken after it.
  void eventTriggered() override;
  void eventDataReady() override;
  bool stop() override;
  // The oldest record's causes and positions; false or 0 without one.
  bool isTimeoutTriggered() override;
  bool isForceTriggered() override;
  bool isChannelTriggered(uint16_t channel) override;
  bool isTriggerInputTriggered(uint32_t id) override;
  bool isTriggeredThroughBus() override;
  uint32_t getMeasuredSegmentCount() override;
  uint64_t getValidPreSampleCount() override;
  DataRawType getDataRawType(uint16_t channel) override;
  // One segment per call: the oldest record's, read from its channels' rings.
  uint32_t readData(void* const* buffers, uint16_t channelCount, uint32_t start,
                    uint32_t length) override;
  // Resistance-coupled channels become float ohms in place.
  uint32_t postProcessData(void* const* buffers, uint16_t channelCount, uint32_t count) override;

  // Object I/O and combining.
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;
  void setCombineMode(uint32_t mode) override;
  uint64_t getSamplePositionPeriod() override;
  uint64_t getSamplePosition() override;
  void setSamplePosition(uint64_t position) override;
  Kind getCabledKind() const override { return Kind::KXC; }
  uint32_t getSyncPosition() override;
  uint32_t getSamplesPerClock() override;

  // The generator sharing the clock chip; set by the open function.
  void setGeneratorLink(std::weak_ptr<KxcClockRestorer> generator);

  const KxcCalibration& getCalibration() const { return calibration; }
  CombiDetectQMBKXC* getDetectorKXC() const;
  uint32_t getAdcMode() const { return adcMode; }
  double getSampleRate() const { return sampleRate; }
  uint32_t getSampleRateDivider() const { return sampleRateDivider; }
  uint32_t getLinkTestState() const { return linkTestState; }
  // The records not yet read, oldest first.
  std::vector<KxcSegmentRecord> getSegmentRecords();
  const KxcClockConfig& getClockConfig() const { return clockConfig; }

private:
  void parseDeviceData(const EepromIFF& deviceData);
  void adjustCapabilities(double usbStreamRate, bool ohmSourceCalibrated);
  void updateRawRange();

  // The two halves of a start, with the driver mutex held.
  bool startLocked(const OscilloscopeSettings& settings, bool initialiseOnly);
  void beginLinkTest(const OscilloscopeSettings& settings);
  // Clock, converter set-up and the registers that follow the ADC mode.
  void setUpClockAndConverter(const OscilloscopeSettings& settings, uint32_t mode, uint8_t mask);
  void setUpChannel(const OscilloscopeSettings& settings, unsigned channel, uint32_t mode,
                    std::chrono::milliseconds& settle);
  void setFrontEnd(unsigned channel, uint8_t relay, uint16_t offset);
  void setOhmSource(unsigned channel, uint64_t calibrationIndex, uint64_t resistanceRange);
  void setUpThirdChannel(const OscilloscopeSettings& settings, uint32_t mode);
  std::array<double, 2> temperatureFactors(uint32_t mode);
  bool configureAcquisition(const OscilloscopeSettings& settings, uint32_t mode, uint8_t mask,
                            bool initialiseOnly);
  KxcTriggerRecord channelTriggerRecord(const OscilloscopeSettings& settings, unsigned channel,
                                        uint32_t mode, bool armed);
  uint32_t reserveSamples(double rate) const;

  // With the driver mutex held; they take the record lock themselves.
  void resetSegmentStore(uint16_t pendingCount, uint32_t positionPeriod);
  void readSegmentRecords();
  // The data-ready step of a LinkTest run; true when a second phase has
  // started instead of data ready going out.
  bool continueLinkTest();
  void endLinkTest();
  void evaluateLinkTestKind3();
  void readFrontEndsBack();
  // With the record lock held.
  KxcRecordContext recordContext() const;
  uint32_t readSegment(void* const* buffers, uint16_t channelCount, uint32_t start,
                       uint32_t length);
  uint32_t ioLocked(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                    uint32_t* outLength);
  uint32_t deviceDataIo(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                        uint32_t* outLength);

  std::vector<uint8_t> linkTestResults;
  std::weak_ptr<KxcClockRestorer> generatorLink;
  uint32_t adcMode = 0;
  KxcClockConfig clockConfig;  // as last programmed
  // Set through object I/O; the next start programs it.
  double requestedFineAdjust = 0;
  bool clockLineState = false;
  KxcCalibration calibration;
  // Replaced by the data-ready handling on the loop, asked for from any
  // thread.
  LockedValue<KxcRawRange> rawRange;

  // What the instrument was last set to, so that a start rewrites only what
  // changed; 0 forces the first write.
  struct FrontEndCache {
    uint8_t relay = 0;
    uint16_t offset = 0;
  };
  struct ThirdChannelCache {
    uint16_t frontEnd = 0;
    uint16_t offsetHigh = 0;
    uint16_t offsetLow = 0;
    uint8_t trimHigh = 0;
    uint8_t trimLow = 0;
  };
  std::array<FrontEndCache, 2> frontEndCache{};
  ThirdChannelCache thirdChannelCache;
  std::array<uint8_t, 8> gainCodes{};
  std::array<double, 2> ohmSourceReference{};
  uint8_t channelMask = 0;
  uint8_t requestedResolution = 0;
  float lastTemperature = std::numeric_limits<float>::quiet_NaN();

  uint32_t linkTestState = 0;
  std::unique_ptr<OscilloscopeSettings> linkTestSettings;
  uint64_t linkTestRecordLength = 0;
  double linkTestRate = 0;

  double sampleRate = 0;
  uint32_t sampleRateDivider = 0;
  bool singlePair = true;

  std::mutex recordMutex;
  KxcSegmentStore segmentStore;
  // Records read in the present measurement, for the count an interrupted
  // read leaves.
  uint32_t recordsRead = 0;
};

}  // namespace Zorvan
