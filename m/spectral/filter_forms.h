#pragma once
// The three forms in which an IIR filter is held: zeros, poles and gain;
// transfer-function coefficients; second-order sections.

#include <complex>
#include <vector>

namespace Zorvan::M::FilterState::IIR {

using Complex = std::complex<double>;

// H(z) = gain * prod(z - zeros[i]) / prod(z - poles[i]).
struct ZPK {
  std::vector<Complex> zeros;
  std::vector<Complex> poles;
  double gain = 1.0;
};

// H(z) = (b[0] + b[1] z^-1 + ...) / (a[0] + a[1] z^-1 + ...).
struct TF {
  std::vector<double> b;
  std::vector<double> a;
};

// The product of biquads, row 0 first, each row [b0, b1, b2, a0, a1, a2].
// rowPointers holds the address of each row's first coefficient for the C
// interface; it is filled once the form is complete and never changes after.
struct SOS {
  std::vector<std::vector<double>> sections;
  std::vector<double*> rowPointers;
};

}  // namespace Zorvan::M::FilterState::IIR
