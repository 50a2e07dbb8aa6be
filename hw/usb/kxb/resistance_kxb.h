#pragma once

#include "usb/kxb/calibration_kxb.h"

#include <cstddef>
#include <cstdint>

namespace Zorvan {

// The level (volts) the resistance network gives for a resistance R; 0 for
// R not above 0.
double resistanceLevelKXB(const ResistanceCalibrationKXB& network, double resistance);
// The resistance that a measured level x means; never below 0.
double resistanceOfLevelKXB(const ResistanceCalibrationKXB& network, double level);

// What a resistance-range channel hands the caller: n raw uint16 samples of
// buffer become n floats in ohms, in place (the conversion runs backwards
// so no sample is overwritten before it is read). resistanceRange is the
// range in ohms, voltRange the full scale of the voltage range behind it,
// zero and top the channel's raw zero and maximum.
struct ResistanceScaleKXB {
  double resistanceRange;
  double voltRange;
  int64_t zero;
  int64_t top;
};
void convertResistanceKXB(void* buffer, size_t count, const ResistanceCalibrationKXB& network,
                          const ResistanceScaleKXB& scale);

}  // namespace Zorvan
