/*
 * Turns a channel's 68-byte resistance record into the numbers that measuring ohms needs. A target
 * current is computed for the volt and ohm range, the target becomes a source code within the
 * calibrated codes, and the code in use then serves to convert resistance to voltage and back. The
 * formulas are inverses of one another only for the same circuit, record and source index, so
 * callers must pass the same ones throughout. Nothing is kept between calls.
 */
#include "usb/kxf/kxf_resistance.h"

#include "core/byte_order.h"
#include "usb/checked_integer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Zorvan {
namespace {

// Goes through the integer so that the record's little-endian order holds on any host, and copies
// the bits because the value is a float pattern, not a number to convert.
float kxfFloatAt(const std::array<uint8_t, 68>& bytes, size_t offset) {
  const uint32_t bits = readLE32(bytes.data() + offset);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint16_t kxfCodeAt(const std::array<uint8_t, 68>& bytes, size_t offset) {
  return readLE16(bytes.data() + offset);
}

}  // namespace

// The record is 17 slots of four bytes; a code fills only the first two bytes of its slot, so the
// value after the code at 12 starts at 16. The struct orders its fields differently, so the bytes
// cannot be copied over it in one piece.
KxfResistanceRecord parseKxfResistanceRecord(const std::array<uint8_t, 68>& bytes) {
  KxfResistanceRecord r;
  r.a = kxfFloatAt(bytes, 0);
  r.b = {kxfFloatAt(bytes, 4), kxfFloatAt(bytes, 8)};
  r.codeLow = kxfCodeAt(bytes, 12);
  r.atCodeLow = kxfFloatAt(bytes, 16);
  r.codeHigh = kxfCodeAt(bytes, 20);
  r.atCodeHigh = kxfFloatAt(bytes, 24);
  r.stepA = kxfFloatAt(bytes, 28);
  r.c = kxfFloatAt(bytes, 32);
  r.d = {kxfFloatAt(bytes, 36), kxfFloatAt(bytes, 40)};
  r.e = kxfFloatAt(bytes, 44);
  r.codeLow2 = kxfCodeAt(bytes, 48);
  r.atCodeLow2 = kxfFloatAt(bytes, 52);
  r.codeHigh2 = kxfCodeAt(bytes, 56);
  r.atCodeHigh2 = kxfFloatAt(bytes, 60);
  r.stepB = kxfFloatAt(bytes, 64);
  return r;
}

// The differential tables are the single-ended ones with three more ranges in front: single-ended
// range 5 and differential range 8 both give volt range 3 on source 0. A change to one pair of
// tables usually belongs in the other too.
KxfResistanceRange kxfResistanceRange(bool differential, uint64_t range) {
  static constexpr uint8_t singleVolts[11] = {0, 0, 0, 2, 2, 3, 0, 1, 2, 2, 2};
  static constexpr uint8_t singleSources[11] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
  static constexpr uint8_t differentialVolts[14] = {0, 0, 0, 0, 0, 0, 2, 2, 3, 0, 1, 2, 2, 2};
  static constexpr uint8_t differentialSources[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
  if (range >= (differential ? 14u : 11u))
    throw std::out_of_range("resistance range");
  if (differential)
    return {differentialVolts[range], differentialSources[range]};
  return {singleVolts[range], singleSources[range]};
}

// Solves the circuit for the current at which resistance R produces exactly V, so the top of the
// ohm range lands on the top of the volt range. Single-ended with a = b = R = 1000 and V = 1 this
// is 3000000 / 1000 / 1000 = 3. R must not be 0, and k above 1 throws std::out_of_range from at().
double kxfResistanceCurrentTarget(const KxfResistanceRecord& rec, KxfResistanceCircuit circuit,
                                  double V, double R, uint32_t k) {
  const double a = rec.a;
  const double b = rec.b.at(k);
  const double c = rec.c;
  const double d = rec.d.at(k);
  const double e = rec.e;
  switch (circuit) {
    case KxfResistanceCircuit::SingleEnded: return V * (a * R + b * a + R * b) / a / R;
    case KxfResistanceCircuit::Differential:
      return V *
             (d * c * b + d * c * c + b * a * d + b * a * c + b * d * R + d * c * R + R * c * c +
              R * c * b) /
             R / (c * c + a * c + d * a + b * c);
    case KxfResistanceCircuit::DifferentialEarthLock:
      return V * (b * R + e * b + b * a + e * a + R * a) / a / R;
  }
  return 0;
}

uint16_t kxfResistanceCurrentCode(const KxfResistanceRecord& rec, double target) {
  const int64_t low = rec.codeLow;
  // With crossed codes both limits become codeLow, which also keeps the bounds of std::clamp in
  // order.
  const int64_t high = std::max<int64_t>(rec.codeLow, rec.codeHigh);
  // The step is taken from the high point alone. Codes 100 and 1100 with 0.001 at the high code
  // give 0.000001 per code, so a target of 0.0005 is 500 steps and code 600.
  const double step = rec.atCodeHigh / static_cast<double>(int64_t{rec.codeHigh} - rec.codeLow);
  const double steps = target / step;
  // Equal codes or a zero calibration give an infinite or undefined step
  // count; the code stays within what the calibration covers.
  if (std::isnan(steps))
    return static_cast<uint16_t>(low);
  const int64_t code = checkedInteger<int64_t>(steps, -0x10000, 0x10000, 0) + low;
  return static_cast<uint16_t>(std::clamp(code, low, high));
}

namespace {

// The straight line through the two calibration points, multiplied out over a common span: at
// codeLow it gives atCodeLow, at codeHigh atCodeHigh.
float kxfSourceCurrent(uint16_t codeLow, float atCodeLow, uint16_t codeHigh, float atCodeHigh,
                       uint16_t code) {
  const float n = code;
  const auto span = static_cast<float>(int32_t{codeHigh} - int32_t{codeLow});
  return (static_cast<float>(codeHigh) * atCodeLow + atCodeHigh * n - atCodeLow * n -
          static_cast<float>(codeLow) * atCodeHigh) /
         span;
}

}  // namespace

// Computes the voltage that the resistance level * rangeOhms would produce at this code.
// Differential circuits use the currents of both sources, from the two calibration pairs.
double kxfResistanceLevel(const KxfResistanceRecord& rec, KxfResistanceCircuit circuit,
                          uint16_t code, uint32_t k, double rangeOhms, double V, double level) {
  const double r = level * rangeOhms;
  const double I = kxfSourceCurrent(rec.codeLow, rec.atCodeLow, rec.codeHigh, rec.atCodeHigh, code);
  const double a = rec.a;
  const double b = rec.b.at(k);
  const double c = rec.c;
  const double d = rec.d.at(k);
  const double e = rec.e;
  double v = 0;
  switch (circuit) {
    case KxfResistanceCircuit::SingleEnded: v = a * r * I / (r * b + b * a + a * r); break;
    case KxfResistanceCircuit::Differential: {
      const double I2 =
        kxfSourceCurrent(rec.codeLow2, rec.atCodeLow2, rec.codeHigh2, rec.atCodeHigh2, code);
      v = r * (I2 * c * b + c * c * I2 + I * a * c + d * a * I) /
          (r * b * d + r * c * d + r * c * c + r * c * b + a * c * b + b * a * d + c * c * d +
           b * c * d);
      break;
    }
    case KxfResistanceCircuit::DifferentialEarthLock:
      v = r * a * I / (r * b + b * a + r * a + e * a + b * e);
      break;
  }
  // Maps -V to V onto 0 to 1, so 0 volts is 0.5 and full scale is 1.
  return 0.5 * (v / V) + 0.5;
}

// Solves the voltage formula of kxfResistanceLevel for r. With a = b = 1000, I = 3 and x = 1 the
// denominator is 2000 - 3000 = -1000, and the result 1000 ohms.
float kxfResistanceOhms(const KxfResistanceRecord& rec, KxfResistanceCircuit circuit,
                        uint16_t code, uint32_t k, double x, double rangeOhms) {
  // Written as a negation so that NaN also returns 0.
  if (!(x > 0))
    return 0.0f;
  const auto current = [code](uint16_t low, float atLow, uint16_t high, float atHigh) {
    return atLow + (double{atHigh} - atLow) * (static_cast<double>(code) - low) /
                     (static_cast<double>(high) - low);
  };
  const double I = current(rec.codeLow, rec.atCodeLow, rec.codeHigh, rec.atCodeHigh);
  const double I2 = current(rec.codeLow2, rec.atCodeLow2, rec.codeHigh2, rec.atCodeHigh2);
  const double a = rec.a;
  const double b = rec.b.at(k);
  const double c = rec.c;
  const double d = rec.d.at(k);
  const double e = rec.e;
  double numerator = 0;
  double slope = 0;  // the denominator is slope * x + base
  double base = 0;
  switch (circuit) {
    case KxfResistanceCircuit::SingleEnded:
      numerator = a * b;
      slope = a + b;
      base = -a * I;
      break;
    case KxfResistanceCircuit::Differential:
      numerator = d * c * b + d * c * c + a * b * c + a * b * d;
      slope = b * d + c * d + c * c + c * b;
      base = -a * I * d - a * I * c - I2 * c * c - I2 * c * b;
      break;
    case KxfResistanceCircuit::DifferentialEarthLock:
      numerator = e * a + e * b + a * b;
      slope = b + a;
      base = -a * I;
      break;
  }
  // In the example above x = 1.5 makes this 0, and x = 1.6 makes it 200 against a base of -3000.
  // The quotient is then -8000, which the clamp alone would turn into 0, a short circuit in place
  // of an open one.
  const double denominator = slope * x + base;
  const double ohms = -x * numerator / denominator;
  // At and past the pole (the denominator reaching zero or changing the
  // sign it has at x = 0) the circuit is open: the range's top, as for an
  // undefined value.
  if (std::isnan(ohms) || denominator == 0 || std::signbit(denominator) != std::signbit(base))
    return static_cast<float>(rangeOhms);
  return static_cast<float>(std::clamp(ohms, 0.0, rangeOhms));
}

}  // namespace Zorvan
