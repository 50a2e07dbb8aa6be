#pragma once

#include "core/eeprom_iff.h"
#include "usb/abstract_hardware_oscilloscope_fx2.h"
#include "usb/kxp/device_data_kxp.h"
#include "usb/kxp/measurement_command_kxp.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace Zorvan {

// The one-channel streaming scope of the KXP family: a signed 16-bit
// stream clipped to the window its calibration gives the range, the 29-byte
// measurement command with the instrument's private parameters, and a
// sample clock of 250 kHz or 200 kHz divided by a whole number. Block mode
// comes from the virtual block mode the open path wraps around it.
// Create it through makeUsbHardware.
class HardwareOscilloscopeKXP : public AbstractHardwareOscilloscopeFX2 {
public:
  static constexpr uint16_t channelCount = 1;
  static constexpr uint32_t ioSetPrivateParameters = 0x1060002;
  static constexpr uint32_t ioClearPrivateParameters = 0x1060001;

  // Throws AbstractHardware::ENoCalibration for device data it cannot use;
  // controller failures propagate.
  HardwareOscilloscopeKXP(std::shared_ptr<FX2> controller, std::shared_ptr<EepromIFF> deviceData);
  ~HardwareOscilloscopeKXP() override;

  // Any std::exception on the way makes it false.
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  void eventDataReady() override;
  int64_t getDataRawValueMin(uint16_t) override { return m_rawMin.load(); }
  int64_t getDataRawValueZero(uint16_t) override { return (m_rawMin.load() + m_rawMax.load()) / 2; }
  int64_t getDataRawValueMax(uint16_t) override { return m_rawMax.load(); }
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

  const CalibrationKXP& getCalibration() const { return m_calibration; }

private:
  void narrowCapabilities();
  bool startLocked(const OscilloscopeSettings& settings);

  CalibrationKXP m_calibration;
  uint32_t m_clockIndex = 0;
  std::atomic<int64_t> m_rawMin{-32767};
  std::atomic<int64_t> m_rawMax{32767};
  // Written by object I/O, read by the next start; both under the driver
  // mutex.
  std::optional<PrivateParametersKXP> m_parameters;
};

}  // namespace Zorvan
