#pragma once
// Digital IIR filter design: an analog low-pass prototype with cut-off
// 1 rad/s, a frequency transformation to the requested band and the bilinear
// transform with pre-warped corners. Every failure is std::invalid_argument
// with an empty message.

#include "spectral/filter_forms.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Zorvan::M {

enum class IirKind : uint32_t { Butterworth = 0, Chebyshev1 = 1, Chebyshev2 = 2 };
enum class BandType : uint32_t { LowPass = 0, HighPass = 1, BandPass = 2, BandStop = 3 };

// Corners f1, f2 in Hz (f2 only for band-pass and band-stop); rp is the
// pass-band ripple of Chebyshev type I, rs the stop-band attenuation of type
// II, both in dB.
FilterState::IIR::ZPK designIirZpk(uint32_t kind, uint32_t bandType, uint8_t order, double fs,
                                   double f1, double f2, std::optional<double> rp,
                                   std::optional<double> rs);

FilterState::IIR::ZPK butterworthPrototype(unsigned order);
FilterState::IIR::ZPK chebyshev1Prototype(unsigned order, double rp);
FilterState::IIR::ZPK chebyshev2Prototype(unsigned order, double rs);

using Roots = std::vector<FilterState::IIR::Complex>;

// Number of poles minus number of zeros; fails for more zeros than poles.
int relativeDegree(const Roots& z, const Roots& p);

FilterState::IIR::ZPK lowpassToLowpassZpk(const Roots& z, const Roots& p, double k, double wo);
FilterState::IIR::ZPK lowpassToHighpassZpk(const Roots& z, const Roots& p, double k, double wo);
FilterState::IIR::ZPK lowpassToBandpassZpk(const Roots& z, const Roots& p, double k, double wo,
                                           double bw);
FilterState::IIR::ZPK lowpassToBandstopZpk(const Roots& z, const Roots& p, double k, double wo,
                                           double bw);
FilterState::IIR::ZPK bilinearZpk(const Roots& z, const Roots& p, double k, double fs);

enum class NotchPeak { Notch, Peak };

// Second-order notch or peak at w0 Hz with quality Q = w0 / bandwidth.
FilterState::IIR::TF designNotchPeak(double w0, double Q, double fs, NotchPeak type);
FilterState::IIR::TF designNotch(double w0, double Q, double fs);
FilterState::IIR::TF designPeak(double w0, double Q, double fs);

}  // namespace Zorvan::M
