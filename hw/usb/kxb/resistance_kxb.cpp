#include "usb/kxb/resistance_kxb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Zorvan {

namespace {

double sumOfProductsKXB(const ResistanceCalibrationKXB& n) {
  return n.r1 * n.r2 + n.r1 * n.r3 + n.r2 * n.r3;
}

// A double that a float cannot hold saturates instead of being converted
// out of range; NaN stays NaN.
float toFloatKXB(double value) {
  if (value > FLT_MAX)
    return HUGE_VALF;
  if (value < -FLT_MAX)
    return -HUGE_VALF;
  return static_cast<float>(value);
}

}  // namespace

double resistanceLevelKXB(const ResistanceCalibrationKXB& n, double resistance) {
  if (!(resistance > 0))
    return 0;
  return n.r0 * n.r3 * (resistance + 2 * n.r2) /
         ((n.r1 + n.r3) * resistance + 2 * sumOfProductsKXB(n));
}

double resistanceOfLevelKXB(const ResistanceCalibrationKXB& n, double level) {
  const double ohms = (2 * n.r0 * n.r2 * n.r3 - 2 * level * sumOfProductsKXB(n)) /
                      (level * (n.r1 + n.r3) - n.r0 * n.r3);
  // A zero network gives NaN here; it must not come out as a resistance.
  return ohms > 0 ? ohms : 0;
}

void convertResistanceKXB(void* buffer, size_t count, const ResistanceCalibrationKXB& network,
                          const ResistanceScaleKXB& scale) {
  const double k = scale.voltRange / static_cast<double>(scale.top - scale.zero);
  const double levelMax = resistanceLevelKXB(network, scale.resistanceRange);
  const double zero = static_cast<double>(scale.zero);
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (size_t i = count; i-- > 0;) {
    uint16_t raw;
    std::memcpy(&raw, bytes + 2 * i, sizeof raw);
    const double level = std::min(levelMax, (raw - zero) * k);
    const float ohms = toFloatKXB(resistanceOfLevelKXB(network, level));
    std::memcpy(bytes + 4 * i, &ohms, sizeof ohms);
  }
}

}  // namespace Zorvan
