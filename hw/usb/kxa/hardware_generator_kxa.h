#pragma once

#include "devices/generator_settings.h"
#include "usb/abstract_hardware_generator_usb.h"
#include "usb/kxa/eeprom_image_kxa.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

namespace Zorvan {

// The arbitrary waveform generator of the KXA: a waveform of 2^k samples in
// the instrument's memory, played through a phase accumulator, behind one of
// three amplifier paths whose gain and offset steps the device data
// calibrates. Every setter ends in one apply that writes only what changed
// since the last one.
class HardwareGeneratorKXA : public AbstractHardwareGeneratorFX2 {
public:
  // Sends nothing to the instrument; ENoCalibration when the names cannot
  // be filled.
  HardwareGeneratorKXA(std::shared_ptr<FX2> controller, const EepromImageKXA& image);
  ~HardwareGeneratorKXA() override;

  void eventBurstCompleted() override;
  uint64_t getAmplitudeRangeIndex() override;
  void start(const GeneratorSettings& settings) override;
  void stop(const GeneratorSettings& settings) override;
  void setOutputEnable(const GeneratorSettings& settings) override;
  void setSignalType(const GeneratorSettings& settings) override;
  void setAmplitude(const GeneratorSettings& settings) override;
  void setFrequency(const GeneratorSettings& settings) override;
  void setOffset(const GeneratorSettings& settings) override;
  void setPhase(const GeneratorSettings& settings) override;
  void setSymmetry(const GeneratorSettings& settings) override;
  void setData(const GeneratorSettings& settings) override;

  // After an FPGA reload the instrument has forgotten waveform and
  // registers: with the output on, everything of the last settings is
  // written again. Takes the generator's driver mutex.
  void reinitialise();

  double getMaxSignalFrequency() const { return maxSignalFrequency; }

protected:
  bool hasBurstEnded(std::chrono::steady_clock::time_point handedOver) override;

private:
  // What the instrument was last given; the reset values never equal a
  // valid request, so everything is written after a reset.
  struct Sent {
    bool running = false;
    uint32_t signalType = 7;
    double amplitude = 24.0;
    double offset = 24.0;
    uint64_t amplitudeRange = 2;
    double phase = 0;
    double symmetry = 0;
    bool dataChanged = false;
    uint16_t burstCount = 0;
    bool dcPositive = false;
    bool dcPositiveLast = true;
    std::array<double, 2> frequency{};
    uint32_t frequencyMode = 2;
    uint8_t outputPath = 8;
  };

  void loadCalibration(const EepromImageKXA& image);
  void applyLocked(const GeneratorSettings& s);
  void setAmplitudeAndOffset(uint32_t type, uint64_t range, double amplitude, double offset);
  void selectOutputPath(uint8_t level, uint32_t gainStepCount, uint8_t path);
  void writeOffsetRegisters(uint32_t offsetStepCount, uint8_t value, uint8_t path);
  void buildWaveform(const GeneratorSettings& s, bool positive);
  void writeFrequency(const GeneratorSettings& s);
  // How long a burst of the settings plays at least.
  static std::chrono::steady_clock::duration shortestBurstKXA(const GeneratorSettings& s);
  void sendPotentiometer(uint8_t reg, uint8_t value, uint8_t path);
  void sendOutputEnable(bool on);

  Sent sent;
  bool outputEnabled = false;
  bool eventEnabled = false;
  // Before this the enabled burst end cannot have come.
  std::chrono::steady_clock::time_point earliestBurstEnd{};
  uint32_t lastMode = 12;
  GeneratorSettings lastSettings;

  // Calibration.
  double maxSignalFrequency = 2e6;
  std::array<std::array<uint16_t, 15>, 7> offsetSteps{};
  std::array<std::array<uint16_t, 15>, 7> gainSteps{};
  int16_t k12 = 0, k1p2 = 0, k0p12 = 0;
  int16_t e12 = 0, e1p2 = 0, e0p12 = 0;
  uint16_t s0 = 0, s1 = 0, f1 = 0;
};

}  // namespace Zorvan
