#pragma once

#include "core/eeprom_iff.h"
#include "usb/fx3/abstract_hardware_oscilloscope_fx3.h"
#include "usb/kxf/kxf_chip_control.h"
#include "usb/kxf/kxf_device_data.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

// The driver of the four-channel KXF family: construction brings the
// instrument from its configured FPGA to an initialised state (front ends,
// clock chip, ADC) and takes identity and calibration from the device data.
// Measuring is not built yet: start answers false and reads give nothing.
class HardwareOscilloscopeKXF : public AbstractHardwareOscilloscopeFX3 {
public:
  static constexpr uint16_t channelCount = 4;

  // Throws AbstractHardware::ENoCalibration for unusable device data and
  // what the controller throws for a failed step.
  HardwareOscilloscopeKXF(std::shared_ptr<FX3> controller, const EepromIFF& deviceData);
  ~HardwareOscilloscopeKXF() override;

  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  bool stop() override;
  bool forceTrigger() override;
  uint32_t readData(void* const* buffers, uint16_t channelCount, uint32_t start,
                    uint32_t length) override;
  uint64_t getValidPreSampleCount() override { return 0; }
  int64_t getDataRawValueMin(uint16_t channel) override;
  int64_t getDataRawValueZero(uint16_t channel) override;
  int64_t getDataRawValueMax(uint16_t channel) override;
  bool isRangeMaxReachable(uint16_t /*channel*/) override { return true; }
  const std::vector<uint8_t>* getLinkTestData() override { return &linkTestResults; }
  bool setEarthLockEnabled(uint16_t channel, bool enabled) override;
  bool setEarthLockThreshold(uint16_t channel, double amperes) override;
  uint64_t getSamplePositionPeriod() override { return 0; }
  uint64_t getSamplePosition() override { return 0; }
  void setSamplePosition(uint64_t /*position*/) override {}

  // The same threshold setter, outside the virtual table.
  bool setEarthLockThresholdDirect(uint16_t channel, double amperes);
  // The clock chip with the driver's device data, trim and combination.
  bool setClock(uint32_t index, uint32_t source, uint64_t frequencyIndex, uint32_t output);
  bool setAdcMode(uint32_t mode, uint8_t channelMask);

  const KxfDeviceData& getDeviceData() const { return deviceData; }
  KxfChipControl& getChips() { return chips; }
  bool isInitialised() const { return initialised; }

private:
  void applyDeviceData();
  KxfClockContext clockContext() const;
  std::array<bool, 4> differentialChannels() const;

  KxfChipControl chips;
  KxfDeviceData deviceData;
  std::vector<uint8_t> linkTestResults = std::vector<uint8_t>(channelCount, 0);
  double userClockTrim = 0.0;
  bool initialised = false;
};

}  // namespace Zorvan
