// Complex frequency response of a filter state: from the transfer function
// over the thread pool, or from the zeros and poles on the calling thread.
#include "c_interface.h"
#include "for_each_index.h"
#include "spectral/filter_state.h"

#include <zorvan/m.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace Zorvan::M {
namespace {

using FilterState::IIR::Complex;

using std::numbers::pi;

// Angular frequency of grid point i of n: linear from 0, or logarithmic from
// the angular frequency of 1 Hz; `divisions` is the number of steps from the
// first point to hi.
struct Grid {
  double lo;
  double hi;
  double divisions;
  bool logScale;
  bool endsOnHi;
  uint64_t n;

  double at(uint64_t i) const {
    if (!logScale)
      return static_cast<double>(i) * hi / divisions;
    if (i == 0)
      return lo;
    if (endsOnHi && i == n - 1)
      return hi;
    const double e = std::log10(lo);
    const double step = (std::log10(hi) - e) / divisions;
    return std::pow(10.0, e + static_cast<double>(i) * step);
  }
};

Grid makeGrid(uint64_t n, bool whole, bool includeEnd, bool logScale, double fs) {
  const bool endsOnHi = includeEnd && !whole && n > 1;
  const double count = static_cast<double>(n);
  return Grid{2.0 * pi / fs, whole ? 2.0 * pi : pi, endsOnHi ? count - 1.0 : count, logScale,
              endsOnHi, n};
}

// z^i for a real exponent i: the real power where z lies on the positive
// real axis, else through the logarithm and the angle.
Complex power(const Complex& z, double i) {
  if (z.imag() == 0.0 && z.real() > 0.0)
    return Complex(std::pow(z.real(), i), 0.0);
  const double magnitude = std::exp(i * std::log(std::abs(z)));
  const double angle = i * std::arg(z);
  return magnitude * Complex(std::cos(angle), std::sin(angle));
}

Complex polynomialAt(const std::vector<double>& c, const Complex& z) {
  Complex sum = 0.0;
  for (size_t i = 0; i < c.size(); ++i)
    sum += c[i] * power(z, static_cast<double>(i));
  return sum;
}

Complex productOfDifferences(const std::vector<Complex>& roots, const Complex& u) {
  Complex product = 1.0;
  for (const Complex& r : roots)
    product *= u - r;
  return product;
}

void store(double* freq, double* h, uint64_t k, double w, double fs, const Complex& value) {
  freq[k] = w * fs / (2.0 * pi);
  h[2 * k] = value.real();
  h[2 * k + 1] = value.imag();
}

}  // namespace
}  // namespace Zorvan::M

using namespace Zorvan::M;

int32_t zorvan_m_filter_iir_freqz(zorvan_m_filter_state* state, uint64_t n, uint8_t whole,
                                  uint8_t includeEnd, uint8_t logScale, double* freq, double fs,
                                  double* h) {
  if (!state || (n > 0 && (!freq || !h)))
    return ZORVAN_M_STATUS_NULLPTR;
  return guardedFailure([&] {
    const auto tf = getTfForm(*state);
    if (!tf)
      return ZORVAN_M_STATUS_FAILED;
    const Grid grid = makeGrid(n, whole != 0, includeEnd != 0, logScale != 0, fs);
    forEachIndex(n, [&](uint64_t k) {
      const double w = grid.at(k);
      const Complex z = std::exp(Complex(0.0, -w));
      store(freq, h, k, w, fs, polynomialAt(tf->b, z) / polynomialAt(tf->a, z));
    });
    return ZORVAN_M_STATUS_SUCCESS;
  });
}

int32_t zorvan_m_filter_iir_freqz_zpk(zorvan_m_filter_state* state, uint64_t n, uint8_t whole,
                                      uint8_t logScale, double* freq, double* h, double fs) {
  if (!state || (n > 0 && (!freq || !h)))
    return ZORVAN_M_STATUS_NULLPTR;
  return guardedFailure([&] {
    const auto zpk = getZpkForm(*state);
    if (!zpk)
      return ZORVAN_M_STATUS_FAILED;
    const Grid grid = makeGrid(n, whole != 0, false, logScale != 0, fs);
    for (uint64_t k = 0; k < n; ++k) {
      const double w = grid.at(k);
      const Complex u = std::exp(Complex(0.0, w));
      const Complex numerator = zpk->gain * productOfDifferences(zpk->zeros, u);
      store(freq, h, k, w, fs, numerator / productOfDifferences(zpk->poles, u));
    }
    return ZORVAN_M_STATUS_SUCCESS;
  });
}
