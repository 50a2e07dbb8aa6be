#pragma once

#include "core/eeprom_iff.h"
#include "devices/abstract_hardware_generator_verify.h"
#include "devices/generator_settings.h"
#include "usb/abstract_hardware_generator_usb.h"
#include "usb/kxc/generator_calibration_kxc.h"
#include "usb/kxc/generator_link_kxc.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Zorvan {

// The arbitrary waveform generator of the KXC family: a waveform memory of
// 16-bit samples played by a 14-bit converter, clocked from the clock chip
// it shares with the scope, behind an output stage of DACs for amplitude
// and offset, an attenuator and an output switch. Every hook, start, stop,
// the object io, the burst end and restoreClock take the driver mutex, and
// the hardware is written only where a value changed. Create it with
// makeUsbHardware.
class HardwareGeneratorKXC : public AbstractHardwareGeneratorFX2, public KxcClockRestorer {
public:
  // Throws AbstractHardware::ENoCalibration for device data without a
  // usable generator list, and the controller's errors.
  HardwareGeneratorKXC(std::shared_ptr<FX2> controller,
                       const std::shared_ptr<EepromIFF>& deviceData);
  ~HardwareGeneratorKXC() override;

  void eventBurstCompleted() override;
  uint64_t getAmplitudeRangeIndex() override;
  uint32_t getStatus() override;
  void start(const GeneratorSettings& settings) override;
  void stop(const GeneratorSettings& settings) override;
  void setOutputEnable(const GeneratorSettings& settings) override;
  void setOutputInvert(const GeneratorSettings& settings) override;
  void setSignalType(const GeneratorSettings& settings) override;
  void setAmplitude(const GeneratorSettings& settings) override;
  void setFrequency(const GeneratorSettings& settings) override;
  void setOffset(const GeneratorSettings& settings) override;
  void setPhase(const GeneratorSettings& settings) override;
  void setSymmetry(const GeneratorSettings& settings) override;
  void setWidth(const GeneratorSettings& settings) override;
  void setLeadingEdgeTime(const GeneratorSettings& settings) override;
  void setTrailingEdgeTime(const GeneratorSettings& settings) override;
  void setData(const GeneratorSettings& settings) override;
  void setTriggerOutput(uint32_t id, TriggerOutputState& state) override;
  bool triggerOutput(uint32_t id) override;
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

  // After the scope reprogrammed the shared clock chip: with the output on,
  // the converter clock is set again and a running generator runs on.
  void restoreClock() override;

  const KxcGeneratorCalibration& getCalibration() const { return calibration; }

protected:
  bool hasBurstEnded(std::chrono::steady_clock::time_point handedOver) override;

private:
  // The hooks' bodies, with the driver mutex held; they call each other.
  void startLocked(const GeneratorSettings& s);
  void stopLocked();
  void setAmplitudeLocked(const GeneratorSettings& s);
  void setOffsetLocked(const GeneratorSettings& s);
  void setSignalTypeLocked(const GeneratorSettings& s);
  void setFrequencyLocked(const GeneratorSettings& s);
  void setDataLocked(const GeneratorSettings& s);

  void parseCalibration(const EepromIFF& deviceData);
  void lowerCapabilities();
  bool waveformUnchanged(const GeneratorSettings& s, uint32_t previousType, uint64_t length,
                         double a, double b) const;
  std::vector<uint16_t> buildWaveform(const GeneratorSettings& s, uint64_t length, double a,
                                      double b);
  void uploadWaveformKXC(std::span<const uint16_t> samples);
  void writeClock(double clock);
  // Waits for register 18 to report the generator idle, at most 10 reads
  // 10 ms apart.
  void waitUntilIdle();
  void writeOffsetCodes(double volts);
  void writeDac(uint8_t reg, uint16_t code, uint16_t& cached);
  void writeAttenuator(uint8_t code);
  void setOutputSwitch(uint8_t value);

  KxcGeneratorCalibration calibration;
  std::shared_ptr<AbstractHardwareGeneratorVerify> twin;

  bool outputEnabled = false;
  bool running = false;
  uint8_t control = 0;
  uint32_t mode = 0;
  bool burstEventEnabled = false;

  uint32_t signalType = 0;
  double phase = 0;
  double symmetry = 0;
  uint64_t widthSamples = 0;
  double leadingEdgeTime = 0;
  double trailingEdgeTime = 0;
  double squareRise = 0;
  double squareFall = 0;
  uint64_t waveformLength = 0;

  uint64_t amplitudeRangeIndex = 0;
  uint16_t amplitudeCoarse = 0xFFFF;
  uint16_t amplitudeFine = 0xFFFF;
  uint8_t attenuator = 0;
  double requestedOffset = 0;
  double offsetCorrection = 0;
  uint16_t offsetCoarse = 0;
  uint16_t offsetFine = 0;

  double clock = 0;
  uint8_t register87 = 0;
  uint8_t register89 = 0;
  double gain = 1.0;
};

}  // namespace Zorvan
