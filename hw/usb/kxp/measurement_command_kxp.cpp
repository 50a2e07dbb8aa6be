/*
 * Computes the raw window of a range and the measurement command. The range index picks a group,
 * and group and clock index pick a calibration pair; the range's share of the group's full scale
 * then shrinks the distance from the pair's middle to its ends. The window and the levels in the
 * command start from the same calibration point, so a level in volts lands on the raw value that
 * samples of that voltage have.
 */
#include "usb/kxp/measurement_command_kxp.h"

#include "usb/checked_integer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Zorvan {

namespace {

constexpr std::array<double, kRangeCountKXP> kRangesKXP = {2, 4, 8, 20, 40, 80, 200, 400, 450};
// Runs parallel to kRangesKXP: ranges up to 80 belong to group 0, the larger ones to group 1. A
// range must not exceed its group's full scale, or its share would pass 1.
constexpr std::array<uint8_t, kRangeCountKXP> kGroupOfRangeKXP = {0, 0, 0, 0, 0, 0, 1, 1, 1};
constexpr std::array<double, 2> kGroupFullScaleKXP = {80, 450};
constexpr std::array<uint8_t, 2> kGroupRelayKXP = {0, 1};
constexpr std::array<double, 2> kClocksKXP = {250'000, 200'000};

// Copied because a float in a byte record need not be aligned.
float floatAtKXP(const uint8_t* bytes, size_t offset) {
  float value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

void putLE16KXP(MeasurementCommandKXP& command, size_t offset, uint16_t value) {
  command[offset] = static_cast<uint8_t>(value);
  command[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The calibration pair of a range, the middle between them and the range's
// share of its group's full scale.
struct CalibrationPointKXP {
  int64_t lo = 0;
  int64_t hi = 0;
  int64_t centre = 0;
  double share = 0;
};

CalibrationPointKXP calibrationPointKXP(const CalibrationKXP& c, uint32_t clockIndex,
                                        uint64_t rangeIndex) {
  // The checked lookup throws for an index past 8 and so also covers the unchecked kRangesKXP
  // access below, an array of the same size.
  const uint8_t group = kGroupOfRangeKXP.at(rangeIndex);
  // Clock 1 with range index 7 (group 1) gives entry 1 * 2 + 1 = 3. A nonzero clock index counts
  // as clock 1.
  const size_t entry = size_t{clockIndex != 0 ? 1u : 0u} * 2 + group;
  CalibrationPointKXP point;
  point.lo = c.dataMin[entry];
  point.hi = c.dataMax[entry];
  point.centre = (point.lo + point.hi) / 2;
  point.share = kRangesKXP[rangeIndex] / kGroupFullScaleKXP[group];
  return point;
}

int64_t scaledKXP(double value) { return checkedInteger<int64_t>(value); }

}  // namespace

// Reads up to byte 35, so the caller must have checked the length. Byte 17 is skipped.
std::optional<PrivateParametersKXP> parsePrivateParametersKXP(const uint8_t* bytes) {
  PrivateParametersKXP p;
  for (size_t i = 0; i < p.levels.size(); ++i)
    p.levels[i] = floatAtKXP(bytes, 4 * i);
  p.p16 = bytes[16];
  p.p18 = static_cast<uint16_t>(bytes[18] | bytes[19] << 8);
  p.pg = floatAtKXP(bytes, 20);
  p.ph = floatAtKXP(bytes, 24);
  p.pi = floatAtKXP(bytes, 28);
  p.pj = floatAtKXP(bytes, 32);
  // A single NaN or infinity would spread into the products and quotients of the command, so it
  // voids the whole record.
  for (float value : {p.levels[0], p.levels[1], p.levels[2], p.levels[3], p.pg, p.ph, p.pi, p.pj})
    if (!std::isfinite(value))
      return std::nullopt;
  return p;
}

RawWindowKXP rawWindowKXP(const CalibrationKXP& calibration, uint32_t clockIndex,
                          uint64_t rangeIndex) {
  // For the pair -32000 and 32400 the centre is 200. Range 20 of group 80 has the share 0.25, so
  // each half of 32200 shrinks to 8050 and the window runs from -7850 to 8250.
  const CalibrationPointKXP p = calibrationPointKXP(calibration, clockIndex, rangeIndex);
  RawWindowKXP window;
  window.minimum = p.centre - scaledKXP(static_cast<double>(p.centre - p.lo) * p.share);
  window.maximum = scaledKXP(static_cast<double>(p.hi - p.centre) * p.share) + p.centre;
  return window;
}

uint8_t relayByteKXP(uint64_t rangeIndex) {
  return kGroupRelayKXP[kGroupOfRangeKXP.at(rangeIndex)];
}

MeasurementCommandKXP buildMeasurementCommandKXP(const MeasurementInputsKXP& in,
                                                 const CalibrationKXP& calibration) {
  MeasurementCommandKXP command{};
  command[0] = 5;
  command[1] = 1;
  putLE16KXP(command, 2, in.maxPacketSize);
  command[4] = static_cast<uint8_t>(in.clockIndex);
  // Sent as divider minus one, low byte first: 1000 goes out as 999, bytes E7 03 00 00. The
  // divider must be at least 1, since 0 would wrap to FFFFFFFF.
  const uint32_t d = in.divider - 1;
  for (size_t i = 0; i < 4; ++i)
    command[5 + i] = static_cast<uint8_t>(d >> (8 * i));
  command[9] = in.channelEnabled ? relayByteKXP(in.rangeIndex) : 0;
  // Without private parameters bytes 10 to 28 stay zero.
  if (in.parameters == nullptr)
    return command;

  const PrivateParametersKXP& p = *in.parameters;
  const CalibrationPointKXP point = calibrationPointKXP(calibration, in.clockIndex, in.rangeIndex);
  const int64_t nl = scaledKXP(static_cast<double>(point.centre - point.lo) * point.share);
  const int64_t nh = scaledKXP(static_cast<double>(point.hi - point.centre) * point.share);
  const int64_t newMin = point.centre - nl;
  const int64_t newMax = point.centre + nh;
  // Raw codes per volt. With both halves at 8050 and range 20, k is 16100 / 40 = 402.5; around the
  // middle m = 200, a level of 5 V becomes 5 * 402.5 + 200 = 2212.5 before conversion.
  const double k = static_cast<double>(nl + nh) / (2 * kRangesKXP[in.rangeIndex]);
  const auto m = static_cast<double>((newMin + newMax) / 2);
  // The words carry 16-bit raw values: the window is kept inside them.
  constexpr int64_t lowest = std::numeric_limits<int16_t>::min();
  constexpr int64_t highest = std::numeric_limits<int16_t>::max();
  const int64_t low = std::clamp(newMin, lowest, highest);
  // Clamped from low upwards, not from lowest, so the limits passed on below can never be in
  // reverse order.
  const int64_t high = std::clamp(newMax, low, highest);
  command[10] = p.p16;
  for (size_t i = 0; i < p.levels.size(); ++i) {
    const int64_t level = checkedInteger<int64_t>(p.levels[i] * k + m, low, high, low);
    putLE16KXP(command, 11 + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(level)));
  }
  // The undivided sample clock: times are counted in its ticks whatever the divider, so 0.125 s at
  // 250 kHz is 31250.
  const double clock = kClocksKXP[in.clockIndex != 0 ? 1 : 0];
  putLE16KXP(command, 19, checkedInteger<uint16_t>(double{p.pg} * clock, 0, 65535, 0));
  putLE16KXP(command, 21, p.p18);
  putLE16KXP(command, 23, checkedInteger<uint16_t>(double{p.ph} * clock, 1, 65535, 1));
  // A frequency of 0 makes the quotient infinite: it clamps like any other.
  putLE16KXP(command, 25, checkedInteger<uint16_t>(clock / (2 * double{p.pj}), 1, 32767, 1));
  // Half a period in clock ticks: 1000 Hz at 250 kHz gives 250000 / 2000 = 125. The two
  // frequencies are written in the reverse of their order in the record.
  putLE16KXP(command, 27, checkedInteger<uint16_t>(clock / (2 * double{p.pi}), 1, 32767, 1));
  return command;
}

}  // namespace Zorvan
