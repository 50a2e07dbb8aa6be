/*
 * Finds the loop divider that yields 2 GHz from a crystal with a measured offset, and packs it
 * into register writes. loopDividerKXC turns the wanted ratio into a fraction by continued
 * fractions, then into P1, P2 and P3; loopDividerWritesKXC spreads those over registers 97 to 106.
 */
#include "usb/kxc/clock_loop_divider_kxc.h"

#include <cfloat>
#include <cmath>

namespace Zorvan {
namespace {

constexpr double kVcoFrequencyKXC = 2e9;
constexpr uint64_t kDenominatorLimitKXC = uint64_t{1} << 30;
constexpr uint64_t kP1LimitKXC = uint64_t{1} << 18;

bool continuedFractionTermIsExact(double x, double a) {
  if (std::fabs(x) < 1e-12 && std::fabs(a) < 1e-12)
    return true;
  return std::fabs(x - a) <= DBL_EPSILON * std::fmax(std::fabs(x), std::fabs(a));
}

// The best fraction of ratio (> 0, finite) whose denominator stays below
// 2^30. Numerators reach 128 x 2^30 here: 64-bit throughout.
void approximateRatio(double ratio, uint64_t& numerator, uint64_t& denominator) {
  uint64_t h1 = 1, h2 = 0, k1 = 0, k2 = 1;
  double x = ratio;
  for (;;) {
    const double a = std::trunc(x);
    // a is at most the ratio or 2^31 - 1, both far inside 64 bits.
    const auto term = static_cast<uint64_t>(a);
    const uint64_t k = term * k1 + k2;
    // Leaves before h1 and k1 change, so the result is the last fraction whose denominator fits 30
    // bits.
    if (k >= kDenominatorLimitKXC)
      break;
    const uint64_t h = term * h1 + h2;
    h2 = h1;
    h1 = h;
    k2 = k1;
    k1 = k;
    if (continuedFractionTermIsExact(x, a))
      break;
    const double next = 1.0 / (x - a);
    if (next > 2147483647.0)
      break;
    x = next;
  }
  numerator = h1;
  denominator = k1;
}

}  // namespace

std::optional<ClockDividerParameters> loopDividerKXC(double offsetPpm, double crystalFrequency) {
  if (!std::isfinite(offsetPpm) || !std::isfinite(crystalFrequency) || crystalFrequency <= 0)
    return std::nullopt;
  // One ppm of 2 GHz is 2000 Hz.
  const double ratio = (offsetPpm * 2000.0 + kVcoFrequencyKXC) / crystalFrequency;
  // Below 4 the divider's P1 is negative; far above, P1 leaves 18 bits.
  if (!std::isfinite(ratio) || ratio < 4.0 || ratio >= static_cast<double>(kP1LimitKXC))
    return std::nullopt;
  uint64_t numerator = 0, denominator = 0;
  approximateRatio(ratio, numerator, denominator);
  if (denominator == 0)
    return std::nullopt;
  const uint64_t scaled = 128 * numerator;
  const uint64_t whole = scaled / denominator;
  // The first test keeps the unsigned subtraction from wrapping; the second rejects ratios from
  // 2052 up, since (2^18 + 512) / 128 = 2052.
  if (whole < 512 || whole - 512 >= kP1LimitKXC)
    return std::nullopt;
  ClockDividerParameters divider;
  divider.p1 = whole - 512;
  // For 24 MHz and no offset the ratio is 250/3: 32000 / 3 gives whole 10666, so P1 = 10154, P2 =
  // 128 % 3 = 2 and P3 = 3.
  divider.p2 = (128 * (numerator % denominator)) % denominator;
  divider.p3 = denominator;
  return divider;
}

std::array<ClockRegisterWrite, 10> loopDividerWritesKXC(const ClockDividerParameters& d) {
  const auto byteOf = [](uint64_t value, int shift, uint64_t mask = 0xFF) {
    return static_cast<uint8_t>((value >> shift) & mask);
  };
  // Register 99 is shared: P1 bits 16-17 sit below P2 bits 0-5. With P2 = 5209 and those P1 bits
  // zero, it holds 0x64 and register 100 holds 0x51.
  return {{{97, byteOf(d.p1, 0), 0xFF},
           {98, byteOf(d.p1, 8), 0xFF},
           {99, static_cast<uint8_t>(byteOf(d.p1, 16, 0x03) | byteOf(d.p2, 0, 0x3F) << 2), 0xFF},
           {100, byteOf(d.p2, 6), 0xFF},
           {101, byteOf(d.p2, 14), 0xFF},
           {102, byteOf(d.p2, 22), 0xFF},
           {103, byteOf(d.p3, 0), 0xFF},
           {104, byteOf(d.p3, 8), 0xFF},
           {105, byteOf(d.p3, 16), 0xFF},
           {106, byteOf(d.p3, 24, 0x3F), 0xFF}}};
}

}  // namespace Zorvan
