#pragma once

#include "devices/generator_settings.h"
#include "usb/kxc/generator_calibration_kxc.h"

#include <cstdint>
#include <vector>

namespace Zorvan {

// Codes of a pair of 12-bit DAC outputs.
struct KxcDacCodes {
  uint16_t coarse = 0;
  uint16_t fine = 0;
  bool operator==(const KxcDacCodes&) const = default;
};

// What the amplitude stage is set to for a request.
struct KxcAmplitudeSetting {
  KxcDacCodes codes;
  // The amplitude the codes make (on the range's step) and the range used.
  double amplitude = 0;
  uint64_t rangeIndex = 0;
};

// The amplitude DAC codes for amplitude on the settings' range (auto
// ranging picks the range itself). gain is the output stage's gain factor;
// waveformLength the samples per period of the loaded waveform, whose
// shortness the amplitude is compensated for, as for the frequency of sine
// and triangle waves. A non-finite amplitude or gain uses the top point.
KxcAmplitudeSetting amplitudeCodeKXC(const KxcGeneratorCalibration& calibration,
                                     const std::vector<double>& amplitudeRanges,
                                     const GeneratorSettings& settings, double amplitude,
                                     double gain, uint64_t waveformLength);

// The offset DAC codes for an output offset of volts. The new calibration
// form sets only the coarse code here; fine is then 0.
KxcDacCodes offsetCodesKXC(const KxcGeneratorCalibration& calibration, double volts);

}  // namespace Zorvan
