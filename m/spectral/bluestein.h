#pragma once
// Bluestein's method: a transform of any length n as a circular convolution
// with a chirp, computed with power-of-two FFTs. Eigen's FFT costs O(n p)
// for a prime factor p of n; this costs O(n log n) for every n, at a few
// times the price of a power-of-two length.

#include <unsupported/Eigen/FFT>

#include <complex>
#include <cstdint>
#include <vector>

namespace Zorvan::M::lib::eigen {

// Whether Eigen's own FFT of length n is slow enough that Bluestein's
// method is faster.
bool prefersBluestein(uint64_t n);

template <typename T>
class Bluestein {
public:
  using Complex = std::complex<T>;
  enum class Direction { Forward, Inverse };

  // Makes the chirp and the spectrum of the convolution kernel; fft must be
  // the FFT object that later runs pass.
  Bluestein(uint64_t n, Direction direction, Eigen::FFT<T>& fft);

  // n samples to n / 2 + 1 bins. The input is read before out is written.
  void forward(Eigen::FFT<T>& fft, const T* in, Complex* out);
  // n / 2 + 1 bins of a Hermitian spectrum to n samples, unscaled. The
  // input is read before out is written.
  void inverse(Eigen::FFT<T>& fft, const Complex* in, T* out);

private:
  // m_work = the circular convolution of m_work with the kernel.
  void convolve(Eigen::FFT<T>& fft);

  uint64_t m_n;
  uint64_t m_bins;
  int m_size;                   // of the convolution, a power of two
  std::vector<Complex> m_chirp;  // exp(-i pi j^2 / n) for j < n
  std::vector<Complex> m_kernelSpectrum;  // scaled by 1 / m_size
  std::vector<Complex> m_work;
  std::vector<Complex> m_spectrum;
};

extern template class Bluestein<float>;
extern template class Bluestein<double>;

}  // namespace Zorvan::M::lib::eigen
