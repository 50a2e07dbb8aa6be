#pragma once

#include "devices/oscilloscope_capabilities.h"
#include "devices/oscilloscope_settings.h"
#include "usb/kxb/calibration_kxb.h"

#include <array>
#include <cstdint>
#include <functional>

namespace Zorvan {

// The measurement command of a start and the acquisition values the driver
// takes over from it.
struct MeasurementPlanKXB {
  static constexpr size_t commandSize = 50;
  static constexpr uint32_t preSampleMargin = 7;

  std::array<uint8_t, commandSize> command{};
  bool stream = false;
  uint8_t resolution = 0;
  double sampleRate = 0;
  uint64_t recordLength = 0;
  uint64_t preSampleCount = 0;
  uint64_t preSampleLimit = 0;
  bool fullPreSamples = false;
  uint32_t decimationFactor = 1;
  int32_t combinedSampleShift = 0;
};

// What the plan needs beyond the settings.
struct MeasurementContextKXB {
  bool linkTest = false;  // the settings are a LinkTest step's
  uint32_t combineMode = 0;
  const CalibrationKXB* calibration = nullptr;
  const OscilloscopeCapabilities* capabilities = nullptr;
  uint16_t streamMaxPacketSize = 0;
  // Stream mode: fits rate and record length to the data path; 0 refuses.
  std::function<uint32_t(double& rate, uint64_t& recordLength, uint8_t resolution,
                         uint32_t channelMask)>
      findDecimationFactor;
};

// Builds the command of a start. False when the stream cannot run at all;
// an unknown trigger kind throws std::runtime_error.
bool planMeasurementKXB(const OscilloscopeSettings& settings, const MeasurementContextKXB& context,
                        MeasurementPlanKXB& plan);

// The trigger level code of a level (fraction of the range) through a gain
// word; non-finite levels never reach a conversion.
uint16_t triggerLevelCodeKXB(double level, uint16_t gain);

}  // namespace Zorvan
