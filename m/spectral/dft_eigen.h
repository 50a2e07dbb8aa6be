#pragma once
// Plans that run on Eigen's FFT, the back end whenever FFTW is off. Eigen's
// FFT cannot take one sample, is not alias-safe forward, and is slow for
// large prime factors; these plans answer each of those cases themselves.

#include "spectral/abstract_dft.h"
#include "spectral/bluestein.h"

#include <unsupported/Eigen/FFT>

#include <memory>
#include <vector>

namespace Zorvan::M::lib::eigen {

template <typename T>
class DFTR2C1D final : public AbstractDFTR2C1D<T> {
public:
  using Complex = typename AbstractDFTR2C1D<T>::Complex;

  explicit DFTR2C1D(uint64_t n);
  int alignmentOf(const void*) const override { return 0; }
  int execute(const T* in, uint64_t n, Complex* out, uint64_t outLength) override;

private:
  Eigen::FFT<T> m_fft;
  std::unique_ptr<Bluestein<T>> m_bluestein;
  std::vector<T> m_copy;  // the input, when it shares memory with the output
};

template <typename T>
class IDFTC2R1D final : public AbstractIDFTC2R1D<T> {
public:
  using Complex = typename AbstractIDFTC2R1D<T>::Complex;

  explicit IDFTC2R1D(uint64_t n);
  int alignmentOf(const void*) const override { return 0; }
  int execute(const Complex* in, uint64_t inLength, T* out, uint64_t n) override;

private:
  Eigen::FFT<T> m_fft;
  std::unique_ptr<Bluestein<T>> m_bluestein;
};

extern template class DFTR2C1D<float>;
extern template class DFTR2C1D<double>;
extern template class IDFTC2R1D<float>;
extern template class IDFTC2R1D<double>;

}  // namespace Zorvan::M::lib::eigen
