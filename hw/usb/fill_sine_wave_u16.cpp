/*
 * Computes cosine samples in floating point and converts them with offsetBinarySampleU16, by the
 * plain formula or, for an uneven wave, from two straight angle ramps.
 */
#include "usb/fill_sine_wave_u16.h"

#include "devices/set_value_status.h"
#include "usb/checked_integer.h"

#include <cmath>
#include <numbers>

namespace Zorvan {

uint16_t offsetBinarySampleU16(double unit) {
  const auto value = checkedInteger<int16_t>(unit * 32767.0, -32767, 32767, 0);
  // Flipping the top bit moves the signed range up: 32767 becomes 0xFFFF and -32767 becomes
  // 0x0001.
  return static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u);
}

void fillSineWaveU16(uint16_t* samples, uint64_t n, double symmetry, double phase) {
  if (samples == nullptr || n == 0)
    return;
  const double count = static_cast<double>(n);
  if (is_equal_approx(symmetry, 0.5)) {
    for (uint64_t i = 0; i < n; ++i)
      samples[i] = offsetBinarySampleU16(
        std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / count + phase));
    return;
  }
  const double falling = 1.0 - symmetry;
  const double k1 = std::fabs(falling) < 1e-12 ? 0.0 : std::numbers::pi / falling;
  const double k0 = std::fabs(symmetry) < 1e-12 ? 0.0 : std::numbers::pi / symmetry;
  for (uint64_t i = 0; i < n; ++i) {
    const double position = static_cast<double>(i) / count + phase;
    const double x = position - std::floor(position);
    // With symmetry 0.25, falling is 0.75: both ramps give pi at x = 0.75, and the second nears 2
    // pi as x nears 1.
    const double angle = x < falling ? x * k1 : x * k0 + (std::numbers::pi - falling * k0);
    samples[i] = offsetBinarySampleU16(std::cos(angle));
  }
}

}  // namespace Zorvan
