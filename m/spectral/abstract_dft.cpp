/*
 * Scales a plan's unscaled forward transform in place, either dividing each bin by the sample
 * count or forming a single-sided amplitude spectrum; a failed execute returns its status before
 * any scaling.
 */
#include "spectral/abstract_dft.h"

#include <zorvan/m.h>

namespace Zorvan::M {

template <typename T>
int AbstractDFTR2C1D<T>::executeDivN(const T* in, uint64_t n, Complex* out, uint64_t outLength,
                                     bool singleSided) {
  const int status = execute(in, n, out, outLength);
  if (status != ZORVAN_M_STATUS_SUCCESS)
    return status;
  if (!singleSided) {
    const auto divisor = static_cast<T>(n);
    for (uint64_t k = 0; k < outLength; ++k)
      out[k] = Complex(out[k].real() / divisor, out[k].imag() / divisor);
    return status;
  }
  // The divisor is formed in single precision in both precisions.
  const auto divisor = static_cast<T>(static_cast<float>(n) * 0.5f);
  // Halving bin 0 first lets one divisor serve the whole loop: for n = 8 the divisor is 4, so bin
  // 0 ends as 1/8 of its value and the others as 1/4.
  out[0] *= T(0.5);
  for (uint64_t k = 0; k < outLength; ++k)
    out[k] = Complex(out[k].real() / divisor, out[k].imag() / divisor);
  return status;
}

template class AbstractDFTR2C1D<float>;
template class AbstractDFTR2C1D<double>;

}  // namespace Zorvan::M
