#pragma once

#include "core/eeprom_iff.h"
#include "usb/abstract_hardware_oscilloscope_fx2.h"
#include "usb/kxc/calibration_kxc.h"
#include "usb/kxc/clock_generator_kxc.h"
#include "usb/kxc/generator_link_kxc.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

class CombiDetectQMBKXC;

// The scope of the KXC family (KXC, AVC and the three-channel 4410-60):
// converter, clock chip, front ends and combining-bus lines behind an FX2
// controller. Create it with makeUsbHardware.
class HardwareOscilloscopeKXC : public AbstractHardwareOscilloscopeFX2 {
public:
  // Throws AbstractHardware::ENoCalibration for device data the scope
  // cannot use, and the controller's errors when the instrument cannot be
  // set up.
  HardwareOscilloscopeKXC(std::shared_ptr<FX2> controller,
                          const std::shared_ptr<EepromIFF>& deviceData, uint16_t channelCount);
  ~HardwareOscilloscopeKXC() override;

  // Measurement start is not available yet on this family: refused.
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  int64_t getDataRawValueMin(uint16_t channel) override;
  int64_t getDataRawValueZero(uint16_t channel) override;
  int64_t getDataRawValueMax(uint16_t channel) override;
  const std::vector<uint8_t>* getLinkTestData() override { return &linkTestResults; }

  // The generator sharing the clock chip; set by the open function.
  void setGeneratorLink(std::weak_ptr<KxcClockRestorer> generator);

  const KxcCalibration& getCalibration() const { return calibration; }
  CombiDetectQMBKXC* getDetectorKXC() const;
  uint32_t getAdcMode() const { return adcMode; }
  const KxcClockConfig& getClockConfig() const { return clockConfig; }

private:
  void parseDeviceData(const EepromIFF& deviceData);
  void adjustCapabilities(bool ohmSourceCalibrated);
  void updateRawRange();

  std::vector<uint8_t> linkTestResults;
  std::weak_ptr<KxcClockRestorer> generatorLink;
  uint32_t adcMode = 0;
  KxcClockConfig clockConfig;
  bool clockLineState = false;
  KxcCalibration calibration;
  KxcRawRange rawRange;
};

}  // namespace Zorvan
