#pragma once

#include <cstdint>
#include <vector>

namespace Zorvan {

// The kind-3 resistance source of a channel: a converter whose code sets
// the voltage that drives the measured resistance through a series
// resistor, read from the channel's 32 bytes of source data.
struct KxcOhmSource {
  float parallelResistance = 0;
  float seriesResistance[2] = {0, 0};
  uint16_t codeMinimum = 0;
  uint16_t codeMaximum = 0;
  float fullScaleVoltage = 0;
};

// Empty source data (fewer than 20 bytes) gives a source whose limits are
// both 0.
KxcOhmSource ohmSourceOfKXC(const std::vector<uint8_t>& sourceData);

struct KxcOhmSourceSetting {
  uint16_t code = 0;
  double reference = 0;  // volts the code sets above the minimum
};

// The code that makes voltageRange appear across resistanceRange, through
// the series resistor the selector picks (0 or 1). Limits with no room
// (maximum not above minimum) give the minimum and no reference; values
// that are not finite, as zero resistances give, are clamped to the
// converter's limits (NaN to the minimum).
KxcOhmSourceSetting ohmSourceSettingKXC(const KxcOhmSource& source, float voltageRange,
                                        double resistanceRange, unsigned selector);

}  // namespace Zorvan
