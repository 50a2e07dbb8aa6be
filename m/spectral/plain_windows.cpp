// Bartlett, Welch, Parzen and Gaussian: windows cheap enough per sample that
// the calling thread runs them alone. Bartlett and Welch take SSE2 steps when
// the arrays are apart; a step does per lane exactly what the plain loop does
// per sample, so the result never depends on the path.
#include "spectral/window_gain.h"

#include <zorvan/m.h>

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

namespace Zorvan::M {
namespace {

template <typename T>
bool apart(const T* a, const T* b, uint64_t count) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  const uint64_t bytes = count * sizeof(T);
  return x + bytes <= y || y + bytes <= x;
}

// Steps convert the index from 32-bit integer lanes, which is exact and
// rounds like the plain loop's conversion only below 2^31; the plain loop
// takes the indices above. The result is the first index left to it.
uint64_t stepLimit(uint64_t count, uint64_t lanes) {
  const uint64_t reach = count < uint64_t{INT32_MAX} ? count : uint64_t{INT32_MAX};
  return reach - reach % lanes;
}

// The lane values of one step: indices and, for double, the low two lanes.
struct Lanes {
  __m128i index;
  __m128i advance;
};

Lanes floatLanes() { return {_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(4)}; }
Lanes doubleLanes() { return {_mm_setr_epi32(0, 1, 0, 0), _mm_setr_epi32(2, 2, 0, 0)}; }

// ---- Bartlett: all arithmetic in T ------------------------------------------

template <typename T>
T bartlettSample(uint64_t n, T c, T g, T sample) {
  return ((T(1) - std::abs((static_cast<T>(n) - c) / c)) * g) * sample;
}

uint64_t bartlettSteps(const float* src, float* dst, uint64_t count, float c, float g) {
  const uint64_t limit = stepLimit(count, 4);
  Lanes lanes = floatLanes();
  const __m128 vc = _mm_set1_ps(c), vg = _mm_set1_ps(g), one = _mm_set1_ps(1.0f);
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (uint64_t n = 0; n < limit; n += 4) {
    const __m128 t = _mm_div_ps(_mm_sub_ps(_mm_cvtepi32_ps(lanes.index), vc), vc);
    const __m128 w = _mm_sub_ps(one, _mm_andnot_ps(sign, t));
    _mm_storeu_ps(dst + n, _mm_mul_ps(_mm_mul_ps(w, vg), _mm_loadu_ps(src + n)));
    lanes.index = _mm_add_epi32(lanes.index, lanes.advance);
  }
  return limit;
}

uint64_t bartlettSteps(const double* src, double* dst, uint64_t count, double c, double g) {
  const uint64_t limit = stepLimit(count, 2);
  Lanes lanes = doubleLanes();
  const __m128d vc = _mm_set1_pd(c), vg = _mm_set1_pd(g), one = _mm_set1_pd(1.0);
  const __m128d sign = _mm_set1_pd(-0.0);
  for (uint64_t n = 0; n < limit; n += 2) {
    const __m128d t = _mm_div_pd(_mm_sub_pd(_mm_cvtepi32_pd(lanes.index), vc), vc);
    const __m128d w = _mm_sub_pd(one, _mm_andnot_pd(sign, t));
    _mm_storeu_pd(dst + n, _mm_mul_pd(_mm_mul_pd(w, vg), _mm_loadu_pd(src + n)));
    lanes.index = _mm_add_epi32(lanes.index, lanes.advance);
  }
  return limit;
}

template <typename T>
int32_t bartlett(const T* src, T* dst, uint64_t count, uint8_t normalise) {
  if (count == 1)
    dst[0] = src[0];  // a single sample weighs 1, and so does its factor
  if (count <= 1)
    return ZORVAN_M_STATUS_SUCCESS;
  const T c = static_cast<T>(count - 1) * T(0.5);
  const T length = static_cast<T>(count);
  // Two samples are both 0 and their factor would divide by 0.
  const T g = normalise != 0 && count > 2 ? length / (T(0.5) * length - T(1)) : T(1);
  uint64_t n = apart(src, dst, count) ? bartlettSteps(src, dst, count, c, g) : 0;
  for (; n < count; ++n)
    dst[n] = bartlettSample(n, c, g, src[n]);
  return ZORVAN_M_STATUS_SUCCESS;
}

// ---- Welch: the distance in T, the rest in double ---------------------------

template <typename T>
T welchSample(uint64_t n, T c, double g, T sample) {
  const auto t = static_cast<double>((static_cast<T>(n) - c) / c);
  return static_cast<T>(((1.0 - t * t) * g) * static_cast<double>(sample));
}

__m128d welchPair(__m128d t, __m128d g, __m128d sample) {
  const __m128d w = _mm_sub_pd(_mm_set1_pd(1.0), _mm_mul_pd(t, t));
  return _mm_mul_pd(_mm_mul_pd(w, g), sample);
}

uint64_t welchSteps(const float* src, float* dst, uint64_t count, float c, double g) {
  const uint64_t limit = stepLimit(count, 4);
  Lanes lanes = floatLanes();
  const __m128 vc = _mm_set1_ps(c);
  const __m128d vg = _mm_set1_pd(g);
  for (uint64_t n = 0; n < limit; n += 4) {
    const __m128 t = _mm_div_ps(_mm_sub_ps(_mm_cvtepi32_ps(lanes.index), vc), vc);
    const __m128 sample = _mm_loadu_ps(src + n);
    const __m128d low = welchPair(_mm_cvtps_pd(t), vg, _mm_cvtps_pd(sample));
    const __m128d high = welchPair(_mm_cvtps_pd(_mm_movehl_ps(t, t)), vg,
                                   _mm_cvtps_pd(_mm_movehl_ps(sample, sample)));
    _mm_storeu_ps(dst + n, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
    lanes.index = _mm_add_epi32(lanes.index, lanes.advance);
  }
  return limit;
}

uint64_t welchSteps(const double* src, double* dst, uint64_t count, double c, double g) {
  const uint64_t limit = stepLimit(count, 2);
  Lanes lanes = doubleLanes();
  const __m128d vc = _mm_set1_pd(c);
  const __m128d vg = _mm_set1_pd(g);
  for (uint64_t n = 0; n < limit; n += 2) {
    const __m128d t = _mm_div_pd(_mm_sub_pd(_mm_cvtepi32_pd(lanes.index), vc), vc);
    _mm_storeu_pd(dst + n, welchPair(t, vg, _mm_loadu_pd(src + n)));
    lanes.index = _mm_add_epi32(lanes.index, lanes.advance);
  }
  return limit;
}

template <typename T>
int32_t welch(const T* src, T* dst, uint64_t count, uint8_t normalise) {
  const double g = normalise != 0 ? 1.5 : 1.0;
  if (count == 1)
    dst[0] = static_cast<T>(g * static_cast<double>(src[0]));  // a single sample weighs 1
  if (count <= 1)
    return ZORVAN_M_STATUS_SUCCESS;
  const T c = static_cast<T>(count - 1) * T(0.5);
  uint64_t n = apart(src, dst, count) ? welchSteps(src, dst, count, c, g) : 0;
  for (; n < count; ++n)
    dst[n] = welchSample(n, c, g, src[n]);
  return ZORVAN_M_STATUS_SUCCESS;
}

// ---- Parzen: distances in T, the polynomial in double ---------------------

template <typename T>
int32_t parzen(const T* src, T* dst, uint64_t count, uint8_t normalise) {
  if (count == 0)
    return ZORVAN_M_STATUS_SUCCESS;
  const double g = windowGain<T>(2.6666666666666665, normalise != 0);
  const T c = static_cast<T>(count - 1) * T(0.5);
  const T d = static_cast<T>(count) * T(0.5);
  // The split is a bound on the sample position, not on x.
  const uint64_t outer = count / 4;
  for (uint64_t k = 0; k <= (count - 1) / 2; ++k) {
    const T t = (static_cast<T>(k) - c) / d;
    const T rest = T(1) - std::abs(t);
    const auto r = static_cast<double>(rest);
    const auto td = static_cast<double>(t);
    const double w = k < outer ? std::pow(r, 3.0) * 2.0 : ((td * td) * -6.0) * r + 1.0;
    const auto scaled = static_cast<T>(w * g);
    // Both samples are read before either is written: in place, the middle
    // sample of an odd count is its own mirror.
    const uint64_t mirror = count - 1 - k;
    const T first = src[k];
    const T last = src[mirror];
    dst[k] = first * scaled;
    dst[mirror] = last * scaled;
  }
  return ZORVAN_M_STATUS_SUCCESS;
}

// ---- Gaussian: in double, the sample multiplied before the factor ----------

double gaussianGain(double alpha) {
  if (alpha == 0.0)
    return 1.0;  // the limit of the 0 / 0 below
  return (1.4142135623730951 * alpha) /
         (std::erf(alpha * 0.7071067811865476) * 1.7724538509055159);
}

template <typename T>
int32_t gaussian(const T* src, T* dst, uint64_t count, uint8_t normalise, T alpha) {
  const auto a = static_cast<double>(alpha);
  const double g = windowGain<T>(gaussianGain(a), normalise != 0);
  if (count == 1)
    dst[0] = static_cast<T>(static_cast<double>(src[0]) * g);  // a single sample weighs 1
  if (count <= 1)
    return ZORVAN_M_STATUS_SUCCESS;
  const auto span = static_cast<double>(count - 1);
  const double c = span * 0.5;
  const double exponentScale = -2.0 * a * a;
  const double spanSquared = span * span;
  for (uint64_t n = 0; n < count; ++n) {
    const double x = static_cast<double>(n) - c;
    const double w = std::exp(((x * x) * exponentScale) / spanSquared);
    dst[n] = static_cast<T>((w * static_cast<double>(src[n])) * g);
  }
  return ZORVAN_M_STATUS_SUCCESS;
}

}  // namespace
}  // namespace Zorvan::M

using namespace Zorvan::M;

int32_t zorvan_m_window_bartlett_f32(const float* src, float* dst, uint64_t count,
                                     uint8_t normalise) {
  return bartlett(src, dst, count, normalise);
}
int32_t zorvan_m_window_bartlett_f64(const double* src, double* dst, uint64_t count,
                                     uint8_t normalise) {
  return bartlett(src, dst, count, normalise);
}

int32_t zorvan_m_window_welch_f32(const float* src, float* dst, uint64_t count, uint8_t normalise) {
  return welch(src, dst, count, normalise);
}
int32_t zorvan_m_window_welch_f64(const double* src, double* dst, uint64_t count,
                                  uint8_t normalise) {
  return welch(src, dst, count, normalise);
}

int32_t zorvan_m_window_parzen_f32(const float* src, float* dst, uint64_t count, uint8_t normalise) {
  return parzen(src, dst, count, normalise);
}
int32_t zorvan_m_window_parzen_f64(const double* src, double* dst, uint64_t count,
                                   uint8_t normalise) {
  return parzen(src, dst, count, normalise);
}

int32_t zorvan_m_window_gaussian_f32(const float* src, float* dst, uint64_t count,
                                     uint8_t normalise, float alpha) {
  return gaussian(src, dst, count, normalise, alpha);
}
int32_t zorvan_m_window_gaussian_f64(const double* src, double* dst, uint64_t count,
                                     uint8_t normalise, double alpha) {
  return gaussian(src, dst, count, normalise, alpha);
}
