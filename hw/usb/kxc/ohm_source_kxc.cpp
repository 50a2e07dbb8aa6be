/*
 * Turns a channel's stored source data into circuit values, and these with the chosen ranges into
 * a converter code and the voltage it stands for.
 */
#include "usb/kxc/ohm_source_kxc.h"

#include "core/byte_order.h"
#include "usb/checked_integer.h"

#include <cstring>

namespace Zorvan {
namespace {

// The caller must have checked the size. Copying the bytes avoids an unaligned read.
float floatAtKXC(const std::vector<uint8_t>& bytes, size_t offset) {
  float value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

KxcOhmSource ohmSourceOfKXC(const std::vector<uint8_t>& data) {
  KxcOhmSource source;
  if (data.size() < 20)
    return source;
  source.parallelResistance = floatAtKXC(data, 0);
  source.seriesResistance[0] = floatAtKXC(data, 4);
  source.seriesResistance[1] = floatAtKXC(data, 8);
  source.codeMinimum = readLE16(data.data() + 12);
  source.codeMaximum = readLE16(data.data() + 14);
  source.fullScaleVoltage = floatAtKXC(data, 16);
  return source;
}

KxcOhmSourceSetting ohmSourceSettingKXC(const KxcOhmSource& source, float voltageRange,
                                        double resistanceRange, unsigned selector) {
  const uint16_t lo = source.codeMinimum;
  const uint16_t hi = source.codeMaximum;
  // Crossed limits from damaged data behave as limits with no room.
  if (hi <= lo)
    return {lo, 0.0};
  const double v = voltageRange;
  const double step = static_cast<double>(source.fullScaleVoltage) / (hi - lo);
  const double series = source.seriesResistance[selector != 0 ? 1 : 0];
  // The source must supply the current through both resistances plus the voltage itself. For 1 V,
  // two resistances of 2000 ohms and 1000 ohms in series the target is 2 V; with limits 100 and
  // 4196 and 4 V full scale, the code is 2148.
  const double target = (v / source.parallelResistance + v / resistanceRange) * series + v;
  const uint16_t code = checkedInteger<uint16_t>(target / step + lo, lo, hi, lo);
  // Testing for the minimum avoids multiplying a non-finite step by zero, which would give NaN.
  return {code, code == lo ? 0.0 : step * (code - lo)};
}

}  // namespace Zorvan
