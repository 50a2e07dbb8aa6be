/*
 * Computes one period of a sine, triangle, square or pulse into the caller's buffer, and derives
 * what is sent along with it: the rotation for a phase, the number of copies for the waveform
 * memory and the clock chip's block. The functions keep no state between calls. A rotation works
 * on a finished period and leaves its length alone, so the copies can be counted before or after
 * it.
 */
#include "usb/kxc/generator_waveforms_kxc.h"

#include "devices/set_value_status.h"
#include "usb/checked_integer.h"
#include "usb/fill_sine_wave_u16.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Zorvan {
namespace {

constexpr uint16_t kZeroLevelKXC = 0x8000;
constexpr double kHalfSwingKXC = 32767;
constexpr double kFullSwingKXC = 65534;
constexpr uint64_t kUploadMinimumKXC = 1024;
constexpr double kClockFullKXC = 2.4e8;
constexpr double kTuningScaleKXC = 3221225469.0;  // 0xBFFFFFFD

double fractionKXC(double x) { return x - std::floor(x); }

}  // namespace

void sineWaveKXC(std::span<uint16_t> samples, double symmetry) {
  const uint64_t n = samples.size();
  if (n <= 7) {
    fillSineWaveU16(samples.data(), n, symmetry, 0.0);
  } else if (!is_equal_approx(symmetry, 0.5)) {
    fillSineWaveU16(samples.data(), n, symmetry, 1 - 0.5 * symmetry);
  } else {
    for (uint64_t k = 0; k < n; ++k)
      samples[k] = offsetBinarySampleU16(std::sin(2 * std::numbers::pi * double(k) / double(n)));
  }
}

void triangleWaveKXC(std::span<uint16_t> samples, double symmetry) {
  const uint64_t n = samples.size();
  // Below 8 samples the start moves on by a quarter period. With n = 2 and symmetry 0.5 the
  // positions would be 0.25 and 0.75, both at 32768 and so flat; moved, they are 0.5 and 0, the
  // peak 65535 and the bottom 1.
  const double o = n < 8 ? 0.25 : 0.0;
  // Symmetry 0 has no rising part and symmetry 1 no falling one, so the slope set to 0 goes unused
  // and nothing is divided by zero.
  const double up = symmetry == 0 ? 0.0 : kFullSwingKXC / symmetry;
  const double down = symmetry == 1 ? 0.0 : kFullSwingKXC / (1 - symmetry);
  for (uint64_t k = 0; k < n; ++k) {
    const double x = fractionKXC(double(k) / double(n) + 0.5 * symmetry + o);
    const double value = x < symmetry ? x * up + 1 : 65535 + symmetry * down - x * down;
    samples[k] = checkedInteger<uint16_t>(value);
  }
}

void squareWaveKXC(uint16_t* samples, uint64_t n, uint64_t k, double symmetry, double a,
                   double b) {
  if (samples == nullptr || n == 0)
    return;
  const uint64_t h = checkedInteger<uint64_t>(double(n) * symmetry, 0, n, 0);
  if (!(a > 0) && !(b > 0)) {
    std::fill(samples, samples + h, 0xFFFF);
    std::fill(samples + h, samples + n, 1);
    return;
  }
  // The limit of 32767 keeps the two levels from crossing. With rise 3276 and fall 2949, high is
  // 62259 and low 3277, and the overshoots reach 65535 and 328.
  const uint16_t rise = checkedInteger<uint16_t>(a * kFullSwingKXC, 0, 32767, 0);
  const uint16_t fall = checkedInteger<uint16_t>(b * kFullSwingKXC, 0, 32767, 0);
  const uint16_t reduction = std::max(rise, fall);
  const auto high = static_cast<uint16_t>(65535 - reduction);
  const auto low = static_cast<uint16_t>(reduction + 1);
  std::fill(samples, samples + h, high);
  if (h < n)
    std::fill(samples, samples + std::min(h, k), static_cast<uint16_t>(high + rise));
  std::fill(samples + h, samples + n, low);
  // Without a high part there is no falling edge. min(k, n) keeps h + k from wrapping for a huge
  // k.
  if (h != 0)
    std::fill(samples + h, samples + std::min(n, h + std::min(k, n)),
              static_cast<uint16_t>(low - fall));
}

void pulseWaveKXC(uint16_t* samples, uint64_t n, uint64_t endPosition, double leadingEdge,
                  double trailingEdge) {
  if (samples == nullptr || n == 0 || !(leadingEdge >= 0) || !(trailingEdge >= 0))
    return;
  const uint64_t end = std::min(n, endPosition);
  // Whole samples on an edge: the last step may not pass the top.
  const auto edgeSamples = [](double edge, uint64_t limit) -> uint64_t {
    if (edge == 0)
      return 0;
    uint64_t r = checkedInteger<uint64_t>(std::ceil(edge), 0, limit, 0);
    // A fractional edge loses its last step: 2.5 rounds up to 3, whose third step would reach
    // 72088, so 2 remain. An edge of 3 ends at exactly 65535 and keeps all 3.
    if (r > 0 && double(r) * kHalfSwingKXC / edge + 32768 > 65535)
      --r;
    return std::min(r, limit);
  };
  // An edge longer than the period would write past its ends.
  const uint64_t r1 = edgeSamples(leadingEdge, n);
  const uint64_t r2 = edgeSamples(trailingEdge, end);
  if (end > r1 + r2)
    std::fill(samples + r1, samples + end - r2, 0xFFFF);
  for (uint64_t i = 0; i < r1; ++i)
    samples[i] =
      checkedInteger<uint16_t>(std::round(double(i + 1) * kHalfSwingKXC / leadingEdge) + 32768);
  // Runs backwards from the end, and after the leading edge, so the trailing edge wins where the
  // two overlap.
  for (uint64_t j = 1; j <= r2; ++j)
    samples[end - j] = static_cast<uint16_t>(
      std::min(65535.0, std::trunc(double(j) * kHalfSwingKXC / trailingEdge) + 32768));
  if (endPosition < n)
    std::fill(samples + endPosition, samples + n, kZeroLevelKXC);
}

void rotateLeftKXC(std::span<uint16_t> samples, uint64_t shift) {
  if (samples.empty())
    return;
  std::rotate(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(shift % samples.size()),
              samples.end());
}

uint64_t uploadRepeatCountKXC(uint64_t n) {
  if (n == 0)
    return 0;
  uint64_t r = n % 4 == 0 ? 1 : n % 2 == 0 ? 2 : 4;
  // Rounds up: n = 7 starts with 4 copies or 28 samples, needs 37 times that, and ends at 148
  // copies or 1036 samples.
  if (r * n < kUploadMinimumKXC)
    r *= (kUploadMinimumKXC + r * n - 1) / (r * n);
  return r;
}

std::array<uint8_t, 23> clockBlockKXC(double clock) {
  std::array<uint8_t, 23> block = {0x98, 0xFD, 0xFF, 0xFF, 0xBF, 0x00, 0x00, 0x00,
                                   0,    0,    0,    0,    0,    0,    0,
                                   0x80, 0xF3, 0xFF, 0x3F, 0x06, 0x00, 0x00, 0x00};
  const uint64_t w = checkedInteger<uint64_t>(
    std::fabs(kClockFullKXC - clock) / kClockFullKXC * kTuningScaleKXC, 0,
    (uint64_t{1} << 56) - 1, 0);
  // Bytes 8 to 14 take the value with the most significant byte first, hence the 56-bit limit
  // above.
  for (int i = 0; i < 7; ++i)
    block[8 + i] = static_cast<uint8_t>(w >> (8 * (6 - i)));
  return block;
}

}  // namespace Zorvan
