#pragma once
// Conversions between the three filter forms and the polynomial operations
// they rest on. Malformed input fails with std::invalid_argument, a pole or
// zero that finds no partner with std::runtime_error; both carry no message.

#include "spectral/filter_forms.h"

#include <cstddef>
#include <vector>

namespace Zorvan::M {

using FilterState::IIR::Complex;
using Rows = std::vector<std::vector<double>>;

// Relative tolerance of the conjugate pairing: 100 machine epsilons.
inline constexpr double tol = 2.220446049250313e-14;

// a without leading zeros and scaled to a[0] = 1, b scaled alike and without
// leading zeros (an all-zero b becomes empty).
FilterState::IIR::TF normalizeTf(std::vector<double> b, std::vector<double> a);

FilterState::IIR::ZPK tfToZpk(const std::vector<double>& b, const std::vector<double>& a);
FilterState::IIR::ZPK tfToZpk(const FilterState::IIR::TF& tf);
FilterState::IIR::TF zpkToTf(const std::vector<Complex>& zeros, const std::vector<Complex>& poles,
                             double gain);
FilterState::IIR::TF zpkToTf(const FilterState::IIR::ZPK& zpk);
Rows tfToSos(const std::vector<double>& b, const std::vector<double>& a);
Rows tfToSos(const FilterState::IIR::TF& tf);
Rows zpkToSos(const std::vector<Complex>& zeros, const std::vector<Complex>& poles, double gain);
Rows zpkToSos(const FilterState::IIR::ZPK& zpk);

// Roots of c (descending powers) as the eigenvalues of its companion matrix.
std::vector<Complex> polynomialRoots(const std::vector<double>& c);
// Coefficients (descending powers) of the monic polynomial with roots r.
std::vector<Complex> polynomialFromRoots(const std::vector<Complex>& r);
// Each conjugate pair once (positive imaginary part), then the real values.
std::vector<Complex> sortConjugatePairs(const std::vector<Complex>& v);
// Position of the real element nearest to the unit circle.
size_t closestRealToUnitCircle(const std::vector<Complex>& v);

}  // namespace Zorvan::M
