/*
 * Designs digital IIR filters from corner frequencies. Butterworth and Chebyshev designs start
 * from an analog low-pass prototype with its corner at 1, move it to the wanted band with one of
 * four transforms and carry it to the z-plane with the bilinear map, handing on zeros, poles and
 * gain at each step. Notch and peak filters skip that path and get their transfer function in
 * closed form. Unusable arguments end in std::invalid_argument.
 */
#include "spectral/iir_design.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace Zorvan::M {

using FilterState::IIR::Complex;
using FilterState::IIR::TF;
using FilterState::IIR::ZPK;

namespace {

using std::numbers::pi;

[[noreturn]] void reject() { throw std::invalid_argument(""); }

// -N+1, -N+3, ..., N-1: the N symmetric pole angles in steps of 2.
std::vector<double> symmetricIndices(unsigned order) {
  // Order 3 gives -2, 0, 2 and order 4 gives -3, -1, 1, 3. The order is cast to int before the
  // minus, which would wrap around on an unsigned value.
  std::vector<double> m;
  m.reserve(order);
  for (int i = -static_cast<int>(order) + 1; i < static_cast<int>(order); i += 2)
    m.push_back(i);
  return m;
}

// Analog low-pass poles on the left half of the unit circle.
std::vector<Complex> unitCirclePoles(unsigned order) {
  // Order 2 gives -0.7071 - 0.7071i and -0.7071 + 0.7071i. Order 0 gives an empty list, and the
  // division by the order is never reached.
  std::vector<Complex> poles;
  poles.reserve(order);
  for (double m : symmetricIndices(order))
    poles.push_back(-std::exp(Complex(0.0, pi * m / (2.0 * order))));
  return poles;
}

// The value at 0 of the monic polynomial with these roots, which the gain formulas need; an empty
// list gives 1.
Complex productOfNegated(const std::vector<Complex>& values) {
  Complex product = 1.0;
  for (const Complex& v : values)
    product *= -v;
  return product;
}

template <typename Map>
std::vector<Complex> mapped(const std::vector<Complex>& values, Map map) {
  std::vector<Complex> result;
  result.reserve(values.size());
  for (const Complex& v : values)
    result.push_back(map(v));
  return result;
}

// Both square-root branches of v^2 - wo^2 around each v: all the + branch
// values first, then all the - branch values.
std::vector<Complex> splitAround(const std::vector<Complex>& values, double wo) {
  // The two branches of one v multiply to wo^2: v = -1 and wo = 2 give -1 + 1.732i and -1 -
  // 1.732i, with product 4.
  std::vector<Complex> result;
  result.reserve(2 * values.size());
  for (const Complex& v : values)
    result.push_back(v + std::sqrt(v * v - wo * wo));
  for (const Complex& v : values)
    result.push_back(v - std::sqrt(v * v - wo * wo));
  return result;
}

bool finite(double value) { return std::isfinite(value); }

// A ripple or an attenuation of 0 dB or less describes no filter: the
// prototypes divide by it and give NaN or poles on the unit circle.
void checkDecibels(const std::optional<double>& value) {
  // An absent value passes; whether the chosen kind needs it is decided in designIirZpk.
  if (value && !(finite(*value) && *value > 0.0))
    reject();
}

}  // namespace

// The negated poles multiply to 1, so a gain of 1 already gives a response of 1 at frequency 0.
ZPK butterworthPrototype(unsigned order) { return ZPK{{}, unitCirclePoles(order), 1.0}; }

ZPK chebyshev1Prototype(unsigned order, double rp) {
  if (order == 0)
    return ZPK{{}, {}, std::pow(10.0, -rp / 20.0)};
  const double eps = std::sqrt(std::pow(10.0, 0.1 * rp) - 1.0);
  const double mu = std::asinh(1.0 / eps) / order;
  ZPK result;
  for (double m : symmetricIndices(order))
    result.poles.push_back(-std::sinh(Complex(mu, pi * m / (2.0 * order))));
  // This gain makes the response 1 at frequency 0. Even orders have the bottom of their ripple
  // there, so they are lowered by sqrt(1 + eps^2), which equals 10^(rp / 20).
  double k = productOfNegated(result.poles).real();
  if (order % 2 == 0)
    k = k / std::sqrt(eps * eps + 1.0);
  result.gain = k;
  return result;
}

ZPK chebyshev2Prototype(unsigned order, double rs) {
  if (order == 0)
    return ZPK{{}, {}, 1.0};
  const double delta = 1.0 / std::sqrt(std::pow(10.0, 0.1 * rs) - 1.0);
  const double mu = std::asinh(1.0 / delta) / order;
  const int n = static_cast<int>(order);

  // Odd orders skip the index 0, whose zero would lie at infinity.
  std::vector<double> m;
  if (order % 2 == 0) {
    m = symmetricIndices(order);
  } else {
    // Order 5 gives -4, -2 and then 2, 4. Order 1 enters neither loop and has no finite zeros.
    for (int i = -n + 1; i < 0; i += 2)
      m.push_back(i);
    for (int i = 2; i < n; i += 2)
      m.push_back(i);
  }
  ZPK result;
  for (double mi : m)
    result.zeros.push_back(Complex(0.0, 1.0 / std::sin(mi * pi / (2.0 * order))));
  // The poles are reciprocals of points on an ellipse whose half-axes are sinh(mu) and cosh(mu).
  for (const Complex& q : unitCirclePoles(order))
    result.poles.push_back(1.0 / Complex(std::sinh(mu) * q.real(), std::cosh(mu) * q.imag()));
  // Scales the response at frequency 0 to exactly the ratio that cancels the zeros and poles
  // there, which is 1.
  result.gain = (productOfNegated(result.poles) / productOfNegated(result.zeros)).real();
  return result;
}

// Counts the zeros at infinity. Each transform below must place them itself, because mapping the
// listed zeros does not touch them.
int relativeDegree(const Roots& z, const Roots& p) {
  if (z.size() > p.size())
    reject();
  return static_cast<int>(p.size() - z.size());
}

// Moving the roots out by wo changes the response by wo^-d, which the factor wo^d takes back.
ZPK lowpassToLowpassZpk(const Roots& z, const Roots& p, double k, double wo) {
  const int d = relativeDegree(z, p);
  auto scale = [wo](const Complex& v) { return wo * v; };
  return ZPK{mapped(z, scale), mapped(p, scale), k * std::pow(wo, d)};
}

// The substitution s to wo / s swaps 0 and infinity, so the d zeros at infinity land on 0.
ZPK lowpassToHighpassZpk(const Roots& z, const Roots& p, double k, double wo) {
  const int d = relativeDegree(z, p);
  auto invert = [wo](const Complex& v) { return wo / v; };
  ZPK result{mapped(z, invert), mapped(p, invert),
             k * (productOfNegated(z) / productOfNegated(p)).real()};
  result.zeros.insert(result.zeros.end(), d, Complex(0.0));
  return result;
}

// Doubles the order. Of the 2d zeros at infinity that this makes, d land on 0 and d stay there for
// bilinearZpk to place.
ZPK lowpassToBandpassZpk(const Roots& z, const Roots& p, double k, double wo, double bw) {
  const int d = relativeDegree(z, p);
  auto halfBand = [bw](const Complex& v) { return v * bw / 2.0; };
  ZPK result{splitAround(mapped(z, halfBand), wo), splitAround(mapped(p, halfBand), wo),
             k * std::pow(bw, d)};
  result.zeros.insert(result.zeros.end(), d, Complex(0.0));
  return result;
}

// Every zero at infinity becomes a pair at +wo and -wo on the imaginary axis, the centre of the
// stopped band.
ZPK lowpassToBandstopZpk(const Roots& z, const Roots& p, double k, double wo, double bw) {
  const int d = relativeDegree(z, p);
  auto halfBandOver = [bw](const Complex& v) { return (bw / 2.0) / v; };
  ZPK result{splitAround(mapped(z, halfBandOver), wo), splitAround(mapped(p, halfBandOver), wo),
             k * (productOfNegated(z) / productOfNegated(p)).real()};
  result.zeros.insert(result.zeros.end(), d, Complex(0.0, wo));
  result.zeros.insert(result.zeros.end(), d, Complex(0.0, -wo));
  return result;
}

// Sends the left half-plane inside the unit circle: with f = 4, v = 0 goes to 1 and v = -4 to 0.
// Infinity goes to -1, so the remaining d zeros are added there and the numbers of zeros and poles
// become equal.
ZPK bilinearZpk(const Roots& z, const Roots& p, double k, double fs) {
  const int d = relativeDegree(z, p);
  const double f = 2.0 * fs;
  auto map = [f](const Complex& v) { return (f + v) / (f - v); };
  Complex numerator = 1.0;
  for (const Complex& v : z)
    numerator *= f - v;
  Complex denominator = 1.0;
  for (const Complex& v : p)
    denominator *= f - v;
  ZPK result{mapped(z, map), mapped(p, map), k * (numerator / denominator).real()};
  result.zeros.insert(result.zeros.end(), d, Complex(-1.0));
  return result;
}

ZPK designIirZpk(uint32_t kind, uint32_t bandType, uint8_t order, double fs, double f1, double f2,
                 std::optional<double> rp, std::optional<double> rs) {
  // NaN would pass every comparison below and reach the poles.
  if (!finite(fs) || !finite(f1) || !finite(f2))
    reject();
  if (fs <= 0.0 || f1 < 0.0 || f2 < 0.0)
    reject();
  checkDecibels(rp);
  checkDecibels(rs);

  // Corners as fractions of half the sample rate: fs = 1000 and f1 = 100 give wn1 = 0.2. The
  // checks below keep the tangent finite and positive for each corner in use.
  const double wn1 = 2.0 * f1 / fs;
  const double wn2 = 2.0 * f2 / fs;
  const bool twoCorners = bandType == static_cast<uint32_t>(BandType::BandPass) ||
                          bandType == static_cast<uint32_t>(BandType::BandStop);
  if (wn1 <= 0.0 || wn1 >= 1.0)
    reject();
  // A band whose lower corner is not below its upper one puts poles on or
  // outside the unit circle.
  if (twoCorners && (wn2 <= 0.0 || wn2 >= 1.0 || wn1 >= wn2))
    reject();

  // The tangent cancels the frequency warping of the bilinear map. For wn1 = 0.2 it is 0.3249, and
  // the later factor 4 makes it 1.2997.
  double w1 = std::tan(wn1 * pi * 0.5);
  double w2 = std::tan(wn2 * pi * 0.5);

  ZPK prototype;
  switch (kind) {
    case static_cast<uint32_t>(IirKind::Butterworth):
      prototype = butterworthPrototype(order);
      break;
    case static_cast<uint32_t>(IirKind::Chebyshev1):
      if (!rp)
        reject();
      prototype = chebyshev1Prototype(order, *rp);
      break;
    case static_cast<uint32_t>(IirKind::Chebyshev2):
      if (!rs)
        reject();
      prototype = chebyshev2Prototype(order, *rs);
      break;
    default:
      reject();
  }

  // 2 fs' tan(pi Wn / fs') with the design sample rate fs' = 2.
  w1 = 4.0 * w1;
  // The names bind in the member order of ZPK: zeros, poles, gain.
  const auto& [z, p, k] = prototype;
  ZPK analog;
  switch (bandType) {
    case static_cast<uint32_t>(BandType::LowPass):
      analog = lowpassToLowpassZpk(z, p, k, w1);
      break;
    case static_cast<uint32_t>(BandType::HighPass):
      analog = lowpassToHighpassZpk(z, p, k, w1);
      break;
    case static_cast<uint32_t>(BandType::BandPass):
    case static_cast<uint32_t>(BandType::BandStop): {
      w2 = 4.0 * w2;
      // The centre is the geometric mean of the warped corners, matching the pair product wo^2 in
      // splitAround.
      const double wo = std::sqrt(w1 * w2);
      const double bw = w2 - w1;
      analog = bandType == static_cast<uint32_t>(BandType::BandPass)
                   ? lowpassToBandpassZpk(z, p, k, wo, bw)
                   : lowpassToBandstopZpk(z, p, k, wo, bw);
      break;
    }
    default:
      reject();
  }
  // The 2.0 must agree with the factor 4 on the corners, not with the caller's fs, which has
  // already gone into wn1 and wn2.
  return bilinearZpk(analog.zeros, analog.poles, analog.gain, 2.0);
}

TF designNotchPeak(double w0, double Q, double fs, NotchPeak type) {
  const double w = 2.0 * w0 / fs;
  if (!(w >= 0.0 && w <= 1.0))
    reject();
  // The bandwidth w / Q must lie strictly inside (0, 1): at or beyond its
  // ends the poles reach or leave the unit circle, or turn NaN.
  if (!(finite(Q) && Q > 0.0 && w / Q < 1.0))
    reject();
  // For w0 = 50, fs = 1000 and Q = 25, w is 0.1, the relative bandwidth 0.004, t about 0.00628 and
  // g about 0.9938.
  const double t = std::tan((w / Q) * pi * 0.5);
  // sqrt(1 - c^2) / c and its inverse for the -3 dB level c = 1/sqrt(2), as
  // they round in double precision.
  const double beta = t * (type == NotchPeak::Notch ? 1.0000000000000002 : 0.9999999999999999);
  const double g = 1.0 / (beta + 1.0);
  const double c = std::cos(pi * w);
  TF result;
  // The notch has its zeros on the unit circle at the angles +pi w and -pi w; the peak has them at
  // 1 and -1. Both share the denominator, whose last coefficient 2g - 1 is the product of the
  // poles.
  if (type == NotchPeak::Notch)
    result.b = {g, -2.0 * g * c, g};
  else
    result.b = {1.0 - g, 0.0, -(1.0 - g)};
  result.a = {1.0, -2.0 * g * c, 2.0 * g - 1.0};
  return result;
}

TF designNotch(double w0, double Q, double fs) {
  return designNotchPeak(w0, Q, fs, NotchPeak::Notch);
}

TF designPeak(double w0, double Q, double fs) {
  return designNotchPeak(w0, Q, fs, NotchPeak::Peak);
}

}  // namespace Zorvan::M
