#pragma once

#include "core/eeprom_iff.h"
#include "usb/abstract_hardware_oscilloscope_fx2.h"
#include "usb/pla/device_data_pla.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Zorvan {

// The one-channel differential probe scope of the PLA family: calibration
// from the device data (two layouts, by USB product id), the front end
// programmed over I2C and the '$' command, the 27-byte start payload, the
// trigger and data-ready registers and block reads through acknowledged
// memory reads. Create it through makeUsbHardware.
class HardwareOscilloscopePLA : public AbstractHardwareOscilloscopeFX2 {
public:
  static constexpr uint16_t channelCount = 1;

  // Throws AbstractHardware::ENoCalibration for device data it cannot use;
  // controller failures propagate.
  HardwareOscilloscopePLA(std::shared_ptr<FX2> controller, std::shared_ptr<EepromIFF> deviceData);
  ~HardwareOscilloscopePLA() override;

  void eventDataReady() override;
  void eventTriggered() override;
  bool isTimeoutTriggered() override { return m_timeoutTriggered.load() != 0; }
  bool isForceTriggered() override { return m_forceTriggered.load() != 0; }
  bool isChannelTriggered(uint16_t channel) override;
  // Takes the driver mutex. Throws std::runtime_error "cmd failed" when the
  // front end refuses its calibration and "Trigger kind not supported!".
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  int64_t getDataRawValueMin(uint16_t) override { return 0; }
  int64_t getDataRawValueZero(uint16_t) override { return 512; }
  int64_t getDataRawValueMax(uint16_t) override { return 1023; }
  // Block mode reads the instrument memory in whole 512-byte units.
  uint32_t readData(void* const* buffers, uint16_t channelCount, uint32_t start,
                    uint32_t length) override;

  const CalibrationPLA& getCalibration() const { return m_calibration; }

private:
  // Reads the layout of the device's USB product id into the calibration
  // and the hardware information; every failure is ENoCalibration.
  void parseDeviceData(const EepromIFF* deviceData);
  void applyCalibration();
  // Programs the front end unless it already holds these values.
  void setFrontEnd(uint8_t byte, uint16_t offset, uint16_t gain);
  bool startLocked(const OscilloscopeSettings& settings);

  struct FrontEndCachePLA {
    uint8_t byte = 0;
    uint16_t offset = 0;
    uint16_t gain = 0;
  };

  CalibrationPLA m_calibration;
  FrontEndCachePLA m_frontEnd;
  std::atomic<uint8_t> m_channelTriggered{0};
  std::atomic<uint8_t> m_timeoutTriggered{0};
  std::atomic<uint8_t> m_forceTriggered{0};
};

}  // namespace Zorvan
