/*
 * Runs the real-to-complex and complex-to-real transforms on Eigen's FFT. Each constructor settles
 * from the length whether a Bluestein object takes over; execute then chooses between the
 * one-sample case, that object and Eigen. The Bluestein object gets its length at construction and
 * borrows the plan's FFT object at every run.
 */
#include "spectral/dft_eigen.h"

#include <zorvan/m.h>

#include <algorithm>
#include <cstdint>

namespace Zorvan::M::lib::eigen {
namespace {

// Both ranges are half-open, so arrays that merely touch do not overlap: 16 bytes at 0 and an
// array at 16 fail the test 16 < 0 + 16.
bool overlap(const void* a, uint64_t aBytes, const void* b, uint64_t bBytes) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  return x < y + bBytes && y < x + aBytes;
}

template <typename T>
std::unique_ptr<Bluestein<T>> bluesteinFor(uint64_t n, typename Bluestein<T>::Direction direction,
                                           Eigen::FFT<T>& fft) {
  // A null result tells execute to use Eigen directly. Lengths below 2 are settled before
  // prefersBluestein is asked.
  if (n < 2 || !prefersBluestein(n))
    return nullptr;
  return std::make_unique<Bluestein<T>>(n, direction, fft);
}

}  // namespace

// The initialiser of m_bluestein uses m_fft, so m_fft must stay declared before it.
template <typename T>
DFTR2C1D<T>::DFTR2C1D(uint64_t n)
    : AbstractDFTR2C1D<T>(n),
      m_fft(typename Eigen::FFT<T>::impl_type(), Eigen::FFT<T>::HalfSpectrum),
      m_bluestein(bluesteinFor<T>(n, Bluestein<T>::Direction::Forward, m_fft)) {}

template <typename T>
int DFTR2C1D<T>::execute(const T* in, uint64_t n, Complex* out, uint64_t outLength) {
  if (n == 1) {
    out[0] = Complex(in[0], 0);
  } else if (m_bluestein) {
    m_bluestein->forward(m_fft, in, out);
  } else if (overlap(in, n * sizeof(T), out, outLength * sizeof(Complex))) {
    // Eigen writes its half-length transform into the output while it still
    // reads the input.
    m_copy.assign(in, in + n);
    m_fft.fwd(out, m_copy.data(), static_cast<typename Eigen::FFT<T>::Index>(n));
  } else {
    m_fft.fwd(out, in, static_cast<typename Eigen::FFT<T>::Index>(n));
  }
  return ZORVAN_M_STATUS_SUCCESS;
}

// Unscaled drops Eigen's factor 1/n. Four samples of 1 give a forward bin 0 of 4, and Eigen's
// inverse then returns 4 for each sample.
template <typename T>
IDFTC2R1D<T>::IDFTC2R1D(uint64_t n)
    : AbstractIDFTC2R1D<T>(n),
      m_fft(typename Eigen::FFT<T>::impl_type(),
            static_cast<typename Eigen::FFT<T>::Flag>(Eigen::FFT<T>::HalfSpectrum |
                                                      Eigen::FFT<T>::Unscaled)),
      m_bluestein(bluesteinFor<T>(n, Bluestein<T>::Direction::Inverse, m_fft)) {}

template <typename T>
int IDFTC2R1D<T>::execute(const Complex* in, uint64_t, T* out, uint64_t n) {
  // Eigen's inverse reads the whole spectrum into its own buffers before it
  // writes the output, so it needs no copy in place.
  if (n == 1)
    out[0] = in[0].real();
  else if (m_bluestein)
    m_bluestein->inverse(m_fft, in, out);
  else
    m_fft.inv(out, in, static_cast<typename Eigen::FFT<T>::Index>(n));
  return ZORVAN_M_STATUS_SUCCESS;
}

template class DFTR2C1D<float>;
template class DFTR2C1D<double>;
template class IDFTC2R1D<float>;
template class IDFTC2R1D<double>;

}  // namespace Zorvan::M::lib::eigen
