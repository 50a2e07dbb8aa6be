#include "spectral/filter_conversions.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Zorvan::M {

using FilterState::IIR::TF;
using FilterState::IIR::ZPK;

namespace {

// Real means an imaginary part of exactly 0; NaN is not real.
bool isReal(const Complex& v) { return v.imag() == 0.0; }

double distanceToUnitCircle(const Complex& v) { return std::abs(std::abs(v) - 1.0); }

// Position of the smallest key among the elements that pass, the first one
// on ties; size() when none passes.
template <typename Pass, typename Key>
size_t argmin(const std::vector<Complex>& v, Pass pass, Key key) {
  size_t best = v.size();
  double bestKey = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < v.size(); ++i) {
    if (!pass(v[i]))
      continue;
    const double k = key(v[i]);
    if (best == v.size() || k < bestKey) {
      best = i;
      bestKey = k;
    }
  }
  return best;
}

// Removes and returns v[position]; a position past the end means that no
// partner was found (values with a NaN imaginary part are dropped by the
// pairing and can leave a side short).
Complex take(std::vector<Complex>& v, size_t position) {
  if (position >= v.size())
    throw std::runtime_error("");
  const Complex value = v[position];
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(position));
  return value;
}

bool byRealPart(const Complex& x, const Complex& y) { return x.real() < y.real(); }

bool byImaginaryMagnitude(const Complex& x, const Complex& y) {
  return std::abs(x.imag()) < std::abs(y.imag());
}

// Neighbours of a sorted run share a real part within tol; infinite real
// parts of one sign count as equal, NaN never does.
bool sameRealPart(const Complex& x, const Complex& y) {
  if (std::isinf(x.real()) && std::isinf(y.real()))
    return std::signbit(x.real()) == std::signbit(y.real());
  return std::abs(x.real() - y.real()) < tol * std::abs(x);
}

std::vector<double> realParts(const std::vector<Complex>& v, double scale) {
  std::vector<double> result;
  result.reserve(v.size());
  for (const Complex& c : v)
    result.push_back((scale * c).real());
  return result;
}

}  // namespace

TF normalizeTf(std::vector<double> b, std::vector<double> a) {
  const auto firstA = std::find_if(a.begin(), a.end(), [](double v) { return v != 0.0; });
  if (firstA == a.end())
    throw std::invalid_argument("");
  a.erase(a.begin(), firstA);
  const double a0 = a[0];
  for (double& v : b)
    v /= a0;
  for (double& v : a)
    v /= a0;
  b.erase(b.begin(), std::find_if(b.begin(), b.end(), [](double v) { return v != 0.0; }));
  return TF{std::move(b), std::move(a)};
}

ZPK tfToZpk(const std::vector<double>& b, const std::vector<double>& a) {
  TF tf = normalizeTf(b, a);
  const double a0 = tf.a[0];
  for (double& v : tf.b)
    v /= a0;
  for (double& v : tf.a)
    v /= a0;
  // An all-zero numerator is the zero filter: gain 0 and no zeros.
  if (tf.b.empty())
    return ZPK{{}, polynomialRoots(tf.a), 0.0};
  const double k = tf.b[0];
  for (double& v : tf.b)
    v /= k;
  return ZPK{polynomialRoots(tf.b), polynomialRoots(tf.a), k};
}

ZPK tfToZpk(const TF& tf) { return tfToZpk(tf.b, tf.a); }

TF zpkToTf(const std::vector<Complex>& zeros, const std::vector<Complex>& poles, double gain) {
  return TF{realParts(polynomialFromRoots(zeros), gain), realParts(polynomialFromRoots(poles), 1.0)};
}

TF zpkToTf(const ZPK& zpk) { return zpkToTf(zpk.zeros, zpk.poles, zpk.gain); }

Rows tfToSos(const std::vector<double>& b, const std::vector<double>& a) {
  if (b.size() <= 3 && a.size() <= 3) {
    std::vector<double> row(6, 0.0);
    std::copy(b.begin(), b.end(), row.begin());
    std::copy(a.begin(), a.end(), row.begin() + 3);
    return Rows{std::move(row)};
  }
  return zpkToSos(tfToZpk(b, a));
}

Rows tfToSos(const TF& tf) { return tfToSos(tf.b, tf.a); }

std::vector<Complex> polynomialRoots(const std::vector<double>& c) {
  if (c.size() < 2)
    return {};
  const Eigen::Index n = static_cast<Eigen::Index>(c.size() - 1);
  Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(n, n);
  for (Eigen::Index i = 1; i < n; ++i)
    companion(i, i - 1) = 1.0;
  for (Eigen::Index i = 0; i < n; ++i)
    companion(i, n - 1) = -c[static_cast<size_t>(n - i)] / c[0];
  Eigen::EigenSolver<Eigen::MatrixXd> solver(companion, false);
  const Eigen::VectorXcd values = solver.eigenvalues();
  return std::vector<Complex>(values.data(), values.data() + values.size());
}

std::vector<Complex> polynomialFromRoots(const std::vector<Complex>& r) {
  std::vector<Complex> coefficients{1.0};
  coefficients.reserve(r.size() + 1);
  for (const Complex& root : r) {
    // Convolution with [1, -root], from the highest index down so that every
    // product reads the previous round's value.
    coefficients.push_back(0.0);
    for (size_t i = coefficients.size() - 1; i > 0; --i)
      coefficients[i] = coefficients[i] + coefficients[i - 1] * -root;
  }
  return coefficients;
}

std::vector<Complex> sortConjugatePairs(const std::vector<Complex>& v) {
  std::vector<Complex> real, positive, negative;
  for (const Complex& c : v) {
    if (isReal(c))
      real.push_back(c);
    else if (c.imag() > 0.0)
      positive.push_back(c);
    else if (c.imag() < 0.0)
      negative.push_back(c);
  }
  std::sort(real.begin(), real.end(), byRealPart);
  if (real.size() == v.size())
    return real;
  std::sort(positive.begin(), positive.end(), byRealPart);
  std::sort(negative.begin(), negative.end(), byRealPart);
  if (positive.size() != negative.size())
    throw std::invalid_argument("");

  // Within a run of equal real parts the order by real part says nothing;
  // ordering both halves by |Im| lines partners up again.
  for (size_t start = 0; start < positive.size();) {
    size_t stop = start + 1;
    while (stop < positive.size() && sameRealPart(positive[stop - 1], positive[stop]))
      ++stop;
    std::sort(positive.begin() + static_cast<std::ptrdiff_t>(start),
              positive.begin() + static_cast<std::ptrdiff_t>(stop), byImaginaryMagnitude);
    std::sort(negative.begin() + static_cast<std::ptrdiff_t>(start),
              negative.begin() + static_cast<std::ptrdiff_t>(stop), byImaginaryMagnitude);
    start = stop;
  }

  std::vector<Complex> result;
  result.reserve(positive.size() + real.size());
  for (size_t i = 0; i < positive.size(); ++i) {
    if (std::abs(positive[i] - std::conj(negative[i])) > tol * std::abs(negative[i]))
      throw std::invalid_argument("");
    result.push_back((positive[i] + std::conj(negative[i])) / 2.0);
  }
  result.insert(result.end(), real.begin(), real.end());
  return result;
}

size_t closestRealToUnitCircle(const std::vector<Complex>& v) {
  const size_t position = argmin(v, isReal, distanceToUnitCircle);
  if (position == v.size())
    throw std::runtime_error("");
  return position;
}

Rows zpkToSos(const std::vector<Complex>& zeros, const std::vector<Complex>& poles, double gain) {
  if (zeros.empty() && poles.empty())
    return Rows{{gain, 0.0, 0.0, 1.0, 0.0, 0.0}};

  std::vector<Complex> p = poles;
  std::vector<Complex> z = zeros;
  p.resize(std::max(p.size(), z.size()), 0.0);
  z.resize(p.size(), 0.0);
  const size_t sectionCount = (p.size() + 1) / 2;
  if (p.size() % 2 != 0) {
    p.push_back(0.0);
    z.push_back(0.0);
  }
  p = sortConjugatePairs(p);
  z = sortConjugatePairs(z);

  struct Section {
    Complex z1, z2, p1, p2;
  };
  std::vector<Section> built;
  built.reserve(sectionCount);
  auto any = [](const Complex&) { return true; };
  auto complex = [](const Complex& c) { return !isReal(c); };
  for (size_t s = 0; s < sectionCount; ++s) {
    const Complex p1 = take(p, argmin(p, any, distanceToUnitCircle));
    const size_t realPolesLeft = static_cast<size_t>(std::count_if(p.begin(), p.end(), isReal));
    if (isReal(p1) && realPolesLeft == 0) {
      const Complex z1 = take(z, closestRealToUnitCircle(z));
      built.push_back({z1, 0.0, p1, 0.0});
      continue;
    }
    size_t z1Position;
    if (!isReal(p1) && !p.empty() && realPolesLeft == 1) {
      // The last real pole must keep a real zero for its own section.
      z1Position = argmin(z, complex, distanceToUnitCircle);
      if (z1Position == z.size())
        throw std::runtime_error("");
    } else {
      z1Position = argmin(z, any, [&](const Complex& c) { return std::abs(p1 - c); });
    }
    const Complex z1 = take(z, z1Position);
    const Complex p2 = isReal(p1) ? take(p, closestRealToUnitCircle(p)) : std::conj(p1);
    const Complex z2 = isReal(z1) ? take(z, closestRealToUnitCircle(z)) : std::conj(z1);
    built.push_back({z1, z2, p1, p2});
  }

  // The section nearest to the unit circle goes last, where it meets the
  // signal already shaped by the others; the gain rides on the first row.
  Rows rows;
  rows.reserve(built.size());
  for (size_t r = 0; r < built.size(); ++r) {
    const Section& section = built[built.size() - 1 - r];
    const std::vector<double> b =
        realParts(polynomialFromRoots({section.z1, section.z2}), r == 0 ? gain : 1.0);
    const std::vector<double> a = realParts(polynomialFromRoots({section.p1, section.p2}), 1.0);
    rows.push_back({b[0], b[1], b[2], a[0], a[1], a[2]});
  }
  return rows;
}

Rows zpkToSos(const ZPK& zpk) { return zpkToSos(zpk.zeros, zpk.poles, zpk.gain); }

}  // namespace Zorvan::M
