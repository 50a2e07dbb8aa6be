// Windows that are sums of cosines of multiples of 2 pi n / (N - 1). Every
// sample is a pure function of its index, so the indices are shared out over
// the thread pool; each index writes only its own samples, which keeps
// in-place calls safe.
#include "for_each_index.h"
#include "spectral/window_gain.h"
#include "two_pi.h"

#include <zorvan/m.h>

#include <cmath>

namespace Zorvan::M {
namespace {

constexpr double fourPi = 12.566370614359172;
constexpr double sixPi = 18.84955592153876;
constexpr double eightPi = 25.132741228718345;

// The argument is formed as (n K) / (N - 1), not n (K / (N - 1)): the two
// round differently and the end samples must meet exactly.
double term(double n, double k, double span) { return std::cos((n * k) / span); }

double hanning(double n, double span) { return (1.0 - term(n, twoPi, span)) * 0.5; }

double hamming(double n, double span) { return 0.54 - 0.46 * term(n, twoPi, span); }

double blackman(double n, double span) {
  return (0.42 - 0.5 * term(n, twoPi, span)) + 0.08 * term(n, fourPi, span);
}

double blackmanHarris(double n, double span) {
  return ((0.35875 - 0.48829 * term(n, twoPi, span)) + 0.14128 * term(n, fourPi, span)) -
         0.01168 * term(n, sixPi, span);
}

double nuttall(double n, double span) {
  return ((0.355768 - 0.487396 * term(n, twoPi, span)) + 0.144232 * term(n, fourPi, span)) -
         0.012604 * term(n, sixPi, span);
}

double blackmanNuttall(double n, double span) {
  return ((0.3635819 - 0.4891775 * term(n, twoPi, span)) + 0.1365995 * term(n, fourPi, span)) -
         0.0106411 * term(n, sixPi, span);
}

double flatTop(double n, double span) {
  return (((0.21557895 - 0.41663158 * term(n, twoPi, span)) +
           0.277263158 * term(n, fourPi, span)) -
          0.083578947 * term(n, sixPi, span)) +
         0.006947368 * term(n, eightPi, span);
}

// A single sample takes the weight 1, where the formula would divide 0 by 0.
double weightAt(double (*window)(double, double), uint64_t n, uint64_t count) {
  return count == 1 ? 1.0 : window(static_cast<double>(n), static_cast<double>(count - 1));
}

// dst[n] = (w(n) g) src[n], formed in double and rounded once to T.
template <typename T, double (*window)(double, double)>
int32_t cosineSum(const T* src, T* dst, uint64_t count, uint8_t normalise, double factor) {
  const double g = windowGain<T>(factor, normalise != 0);
  forEachIndex(count, [=](uint64_t n) {
    dst[n] = static_cast<T>((weightAt(window, n, count) * g) * static_cast<double>(src[n]));
  });
  return ZORVAN_M_STATUS_SUCCESS;
}

// Flat-top evaluates its four cosines once per symmetric pair: w' = g w is
// rounded to T and multiplies both samples of the pair in T.
template <typename T>
int32_t flatTopWindow(const T* src, T* dst, uint64_t count, uint8_t normalise) {
  const double g = windowGain<T>(4.638671818375588, normalise != 0);
  auto scalePair = [=](uint64_t i) {
    const T w = static_cast<T>(g * weightAt(flatTop, i, count));
    const uint64_t mirror = count - 1 - i;
    dst[i] = src[i] * w;
    dst[mirror] = src[mirror] * w;
  };
  forEachIndex(count / 2, scalePair);
  if (count % 2 != 0) {
    const uint64_t middle = count / 2;
    dst[middle] = src[middle] * static_cast<T>(g * weightAt(flatTop, middle, count));
  }
  return ZORVAN_M_STATUS_SUCCESS;
}

}  // namespace
}  // namespace Zorvan::M

using namespace Zorvan::M;

int32_t zorvan_m_window_hanning_f32(const float* src, float* dst, uint64_t count, uint8_t normalise) {
  return cosineSum<float, hanning>(src, dst, count, normalise, 2.0);
}
int32_t zorvan_m_window_hanning_f64(const double* src, double* dst, uint64_t count,
                                    uint8_t normalise) {
  return cosineSum<double, hanning>(src, dst, count, normalise, 2.0);
}

int32_t zorvan_m_window_hamming_f32(const float* src, float* dst, uint64_t count, uint8_t normalise) {
  return cosineSum<float, hamming>(src, dst, count, normalise, 1.8518518518518516);
}
int32_t zorvan_m_window_hamming_f64(const double* src, double* dst, uint64_t count,
                                    uint8_t normalise) {
  return cosineSum<double, hamming>(src, dst, count, normalise, 1.8518518518518516);
}

int32_t zorvan_m_window_blackman_f32(const float* src, float* dst, uint64_t count,
                                     uint8_t normalise) {
  return cosineSum<float, blackman>(src, dst, count, normalise, 2.380952380952381);
}
int32_t zorvan_m_window_blackman_f64(const double* src, double* dst, uint64_t count,
                                     uint8_t normalise) {
  return cosineSum<double, blackman>(src, dst, count, normalise, 2.380952380952381);
}

int32_t zorvan_m_window_blackmanharris_f32(const float* src, float* dst, uint64_t count,
                                           uint8_t normalise) {
  return cosineSum<float, blackmanHarris>(src, dst, count, normalise, 2.787456445993031);
}
int32_t zorvan_m_window_blackmanharris_f64(const double* src, double* dst, uint64_t count,
                                           uint8_t normalise) {
  return cosineSum<double, blackmanHarris>(src, dst, count, normalise, 2.787456445993031);
}

int32_t zorvan_m_window_nuttall_f32(const float* src, float* dst, uint64_t count, uint8_t normalise) {
  return cosineSum<float, nuttall>(src, dst, count, normalise, 2.8108205347304986);
}
int32_t zorvan_m_window_nuttall_f64(const double* src, double* dst, uint64_t count,
                                    uint8_t normalise) {
  return cosineSum<double, nuttall>(src, dst, count, normalise, 2.8108205347304986);
}

int32_t zorvan_m_window_blackmannuttall_f32(const float* src, float* dst, uint64_t count,
                                            uint8_t normalise) {
  return cosineSum<float, blackmanNuttall>(src, dst, count, normalise, 2.7504119429487552);
}
int32_t zorvan_m_window_blackmannuttall_f64(const double* src, double* dst, uint64_t count,
                                            uint8_t normalise) {
  return cosineSum<double, blackmanNuttall>(src, dst, count, normalise, 2.7504119429487552);
}

int32_t zorvan_m_window_flattop_f32(const float* src, float* dst, uint64_t count, uint8_t normalise) {
  return flatTopWindow(src, dst, count, normalise);
}
int32_t zorvan_m_window_flattop_f64(const double* src, double* dst, uint64_t count,
                                    uint8_t normalise) {
  return flatTopWindow(src, dst, count, normalise);
}
