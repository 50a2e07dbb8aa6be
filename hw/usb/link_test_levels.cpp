/*
 * Converts a mean raw value to volts and folds that level into a LinkTest entry.
 */
#include "usb/link_test_levels.h"

#include <cmath>

namespace Zorvan {

double linkTestLevel(double mean, int64_t zero, int64_t maximum, bool maximumReachable,
                     double range) {
  // With zero 0 and an unreachable maximum of 32767 the span is 32768, so a mean of 16384 in range
  // 20 gives 10 V.
  const double span =
    static_cast<double>(maximum) - static_cast<double>(zero) + (maximumReachable ? 0.0 : 1.0);
  const double offset = mean - static_cast<double>(zero);
  return span == 0 ? offset : offset * (range / span);
}

void applyLinkTestLevel(uint32_t mode, double level, double expected, double tolerance,
                        bool clearUndefined, uint8_t& entry) {
  if (std::isnan(level)) {
    if (clearUndefined)
      entry = 0;
    return;
  }
  if (mode == 1) {
    entry = std::fabs(level - expected) > tolerance ? 2 : 1;
  } else if (mode == 2) {
    // Within tolerance, an undefined entry stays 0.
    if (std::fabs(level) > tolerance || entry == 2)
      entry = 2;
    else
      entry = entry == 1 ? 1 : 0;
  }
}

}  // namespace Zorvan
