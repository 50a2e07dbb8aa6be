#include "spectral/bluestein.h"

#include <cmath>
#include <numbers>
#include <new>

namespace Zorvan::M::lib::eigen {
namespace {

using std::numbers::pi;

// Eigen's FFT runs a radix-p stage in about n p operations; above this
// prime, Bluestein's three power-of-two transforms of up to 4 n points cost
// less.
constexpr uint64_t bluesteinPrimeBound = 200;

uint64_t largestPrimeFactor(uint64_t n) {
  uint64_t largest = 1;
  for (uint64_t p = 2; p * p <= n; ++p) {
    while (n % p == 0) {
      largest = p;
      n /= p;
    }
  }
  return n > 1 ? n : largest;
}

}  // namespace

bool prefersBluestein(uint64_t n) {
  return largestPrimeFactor(n) > bluesteinPrimeBound;
}

template <typename T>
Bluestein<T>::Bluestein(uint64_t n, Direction direction, Eigen::FFT<T>& fft)
    : m_n(n), m_bins(n / 2 + 1) {
  // The outputs needed are n samples from n / 2 + 1 bins or the reverse, so
  // a circular convolution of n + n / 2 points never wraps onto them.
  const uint64_t reach = m_n + m_bins - 1;
  uint64_t size = 1;
  while (size < reach)
    size *= 2;
  if (size > (uint64_t{1} << 30))
    throw std::bad_alloc();  // beyond Eigen's int lengths, and far beyond memory
  m_size = static_cast<int>(size);

  // exp(-i pi j^2 / n) has period 2n in j^2: reducing j^2 in integers keeps
  // the phase exact for every j.
  m_chirp.resize(m_n);
  for (uint64_t j = 0; j < m_n; ++j) {
    const double phase = pi * static_cast<double>((j * j) % (2 * m_n)) / static_cast<double>(m_n);
    m_chirp[j] = Complex(static_cast<T>(std::cos(phase)), static_cast<T>(-std::sin(phase)));
  }

  // Forward: X[k] = c[k] sum_m (x[m] c[m]) conj(c[k - m]) for k < bins, m < n.
  // Inverse: x[m] = Re(conj(c[m]) sum_k (Y[k] conj(c[k])) c[m - k]).
  // The kernel holds the chirp at every lag that occurs, negative lags from
  // the end; c[-j] = c[j].
  const bool forwardKernel = direction == Direction::Forward;
  const uint64_t positiveLags = forwardKernel ? m_bins : m_n;
  const uint64_t negativeLags = forwardKernel ? m_n : m_bins;
  m_work.assign(size, Complex(0, 0));
  for (uint64_t j = 0; j < positiveLags; ++j)
    m_work[j] = forwardKernel ? std::conj(m_chirp[j]) : m_chirp[j];
  for (uint64_t j = 1; j < negativeLags; ++j)
    m_work[size - j] = forwardKernel ? std::conj(m_chirp[j]) : m_chirp[j];
  m_kernelSpectrum.resize(size);
  fft.fwd(m_kernelSpectrum.data(), m_work.data(), m_size);
  const T scale = T(1) / static_cast<T>(size);
  for (Complex& value : m_kernelSpectrum)
    value *= scale;
  m_spectrum.resize(size);
}

template <typename T>
void Bluestein<T>::convolve(Eigen::FFT<T>& fft) {
  // The inverse transform as conj(forward(conj(.))): one FFT direction and
  // no scaling flags to depend on.
  fft.fwd(m_spectrum.data(), m_work.data(), m_size);
  for (int k = 0; k < m_size; ++k)
    m_work[k] = std::conj(m_spectrum[k] * m_kernelSpectrum[k]);
  fft.fwd(m_spectrum.data(), m_work.data(), m_size);
  for (int k = 0; k < m_size; ++k)
    m_work[k] = std::conj(m_spectrum[k]);
}

template <typename T>
void Bluestein<T>::forward(Eigen::FFT<T>& fft, const T* in, Complex* out) {
  for (uint64_t m = 0; m < m_n; ++m)
    m_work[m] = in[m] * m_chirp[m];
  std::fill(m_work.begin() + static_cast<std::ptrdiff_t>(m_n), m_work.end(), Complex(0, 0));
  convolve(fft);
  for (uint64_t k = 0; k < m_bins; ++k)
    out[k] = m_chirp[k] * m_work[k];
}

template <typename T>
void Bluestein<T>::inverse(Eigen::FFT<T>& fft, const Complex* in, T* out) {
  // The Hermitian sum over all n bins is the real part of the sum over the
  // first bins with every bin but 0 and n / 2 counted twice.
  for (uint64_t k = 0; k < m_bins; ++k) {
    const bool single = k == 0 || 2 * k == m_n;
    const Complex bin = single ? Complex(in[k].real(), 0) : in[k] * T(2);
    m_work[k] = bin * std::conj(m_chirp[k]);
  }
  std::fill(m_work.begin() + static_cast<std::ptrdiff_t>(m_bins), m_work.end(), Complex(0, 0));
  convolve(fft);
  for (uint64_t m = 0; m < m_n; ++m)
    out[m] = (std::conj(m_chirp[m]) * m_work[m]).real();
}

template class Bluestein<float>;
template class Bluestein<double>;

}  // namespace Zorvan::M::lib::eigen
