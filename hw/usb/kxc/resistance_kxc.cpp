#include "usb/kxc/resistance_kxc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zorvan {

float ohmsOfRawKXC(double raw, const KxcOhmConversion& c) {
  const double rmax = c.resistanceRange;
  const double span = c.rawMaximum - c.rawZero;
  double v = span != 0 ? (raw - c.rawZero) * c.voltageRange / span : 0;
  if (std::isnan(v) || v <= 0)
    return 0.0f;
  v = std::min(v, c.maximumVoltage);
  double numerator = 0;
  double denominator = 0;
  if (c.kind == 1) {
    const double f0 = c.source[0], f1 = c.source[1], f2 = c.source[2], f3 = c.source[3];
    numerator = f3 * f1 * f2 - v * f1 * f2 - v * f0 * (f1 + f2);
    // The formula's denominator with its sign turned: past the pole the
    // input is open.
    denominator = f3 * f2 - v * (f0 + f2);
  } else {
    numerator = v;
    denominator = (c.sourceVoltage - v) / c.seriesResistance - v / c.parallelResistance;
  }
  if (!(denominator > 0))
    return static_cast<float>(rmax);
  const double r = c.kind == 1 ? -numerator / denominator : numerator / denominator;
  if (std::isnan(r))
    return static_cast<float>(rmax);
  return static_cast<float>(std::clamp(r, 0.0, rmax));
}

void convertToOhmsKXC(void* buffer, uint32_t count, uint32_t sampleSize,
                      const KxcOhmConversion& conversion) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Each float lies at or after its raw sample, so walking backwards
  // overwrites only samples already converted.
  for (uint32_t i = count; i-- > 0;) {
    double raw = 0;
    if (sampleSize == 2) {
      uint16_t word;
      std::memcpy(&word, bytes + size_t{2} * i, sizeof word);
      raw = word;
    } else {
      raw = bytes[i];
    }
    const float ohms = ohmsOfRawKXC(raw, conversion);
    std::memcpy(bytes + size_t{4} * i, &ohms, sizeof ohms);
  }
}

}  // namespace Zorvan
