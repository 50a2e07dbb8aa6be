// Element-wise functions of the C mathematics library. The _f32 forms call
// the float functions (std:: overloads for float), never the double ones.
#include <zorvan/m.h>

#include <cmath>

namespace Zorvan::M {
namespace {

// Calls f once per element, in index order as written. Each element is read before its own slot is
// written, so src and dst may be the same array, but not overlap at an offset.
template <typename T, typename F>
void map(const T* src, T* dst, uint64_t count, F f) {
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = f(src[i]);
}

// Complex numbers arrive as pairs (real, imaginary).
template <typename T, typename F>
void mapComplex(const T* src, T* dst, uint64_t count, F f) {
  // src holds 2 * count values and dst receives count: three pairs are read from indices 0 to 5
  // and written to 0 to 2. Writing over the start of src works, since slot i is never ahead of the
  // pair being read.
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = f(src[2 * i], src[2 * i + 1]);
}

// Multiplies each logarithm by factor, so one pass can also change the unit or base: log10 with
// factor 20 turns 100 into 40. The caller passes the logarithm as a callable of the element type.
template <typename T, typename Log>
void scaledLog(const T* src, T* dst, uint64_t count, T factor, Log log) {
  map(src, dst, count, [factor, log](T x) { return log(x) * factor; });
}

}  // namespace
}  // namespace Zorvan::M

using Zorvan::M::map;
using Zorvan::M::mapComplex;
using Zorvan::M::scaledLog;

// Defines the f32 and f64 export of dst[i] = expr, with x the element.
#define ZORVAN_M_MAP(name, expr)                                              \
  int zorvan_m_##name##_f32(const float* src, float* dst, uint64_t count) {   \
    map(src, dst, count, [](float x) { return expr; });                       \
    return 0;                                                                 \
  }                                                                           \
  int zorvan_m_##name##_f64(const double* src, double* dst, uint64_t count) { \
    map(src, dst, count, [](double x) { return expr; });                      \
    return 0;                                                                 \
  }

// expr is pasted into both lambdas, so the type of x picks the overload. Arguments outside a
// function's domain, such as acos of 2, store NaN and the export still returns 0. Note that pow2
// squares its argument while exp2 raises 2 to it: 3 gives 9 and 8.
ZORVAN_M_MAP(acos, std::acos(x))
ZORVAN_M_MAP(asin, std::asin(x))
ZORVAN_M_MAP(atan, std::atan(x))
ZORVAN_M_MAP(acosh, std::acosh(x))
ZORVAN_M_MAP(asinh, std::asinh(x))
ZORVAN_M_MAP(atanh, std::atanh(x))
ZORVAN_M_MAP(cos, std::cos(x))
ZORVAN_M_MAP(sin, std::sin(x))
ZORVAN_M_MAP(tan, std::tan(x))
ZORVAN_M_MAP(cosh, std::cosh(x))
ZORVAN_M_MAP(sinh, std::sinh(x))
ZORVAN_M_MAP(tanh, std::tanh(x))
ZORVAN_M_MAP(exp, std::exp(x))
ZORVAN_M_MAP(exp2, std::exp2(x))
ZORVAN_M_MAP(cbrt, std::cbrt(x))
ZORVAN_M_MAP(sqrt, std::sqrt(x))
ZORVAN_M_MAP(pow2, x * x)

int zorvan_m_pow_f32(const float* src, float* dst, uint64_t count, double exponent) {
  // Unlike the other f32 maps, this one works in double: exponent arrives as a double, and
  // rounding it to float first would alter powers such as 0.1. Only the final result is narrowed.
  map(src, dst, count, [exponent](float x) {
    return static_cast<float>(std::pow(static_cast<double>(x), exponent));
  });
  return 0;
}

int zorvan_m_pow_f64(const double* src, double* dst, uint64_t count, double exponent) {
  map(src, dst, count, [exponent](double x) { return std::pow(x, exponent); });
  return 0;
}

// One pass fills both arrays, with T choosing the float or double overloads. The two destinations
// must differ from each other, or each cosine would overwrite the sine just stored.
#define ZORVAN_M_SINCOS(suffix, T)                                                     \
  int zorvan_m_sincos_##suffix(const T* src, T* sin_dst, T* cos_dst, uint64_t count) { \
    for (uint64_t i = 0; i < count; ++i) {                                             \
      const T x = src[i]; /* read first: a destination may be the source */            \
      sin_dst[i] = std::sin(x);                                                        \
      cos_dst[i] = std::cos(x);                                                        \
    }                                                                                  \
    return 0;                                                                          \
  }

ZORVAN_M_SINCOS(f32, float)
ZORVAN_M_SINCOS(f64, double)

#define ZORVAN_M_SCALED_LOG(name)                                                            \
  int zorvan_m_##name##_f32(const float* src, float* dst, uint64_t count, float factor) {    \
    scaledLog(src, dst, count, factor, [](float x) { return std::name(x); });                \
    return 0;                                                                                \
  }                                                                                          \
  int zorvan_m_##name##_f64(const double* src, double* dst, uint64_t count, double factor) { \
    scaledLog(src, dst, count, factor, [](double x) { return std::name(x); });               \
    return 0;                                                                                \
  }

ZORVAN_M_SCALED_LOG(log)
ZORVAN_M_SCALED_LOG(log10)
ZORVAN_M_SCALED_LOG(log2)

// The factor is divided by log(base) once, before the loop, so every element
// costs one logarithm and one product.
int zorvan_m_logn_f32(const float* src, float* dst, uint64_t count, float base, float factor) {
  // Uses log(x) / log(base) = log of x to that base: base 2, factor 1 and x = 8 give 3, up to
  // rounding. A base of 1 makes the divisor 0, so the scale is not finite.
  scaledLog(src, dst, count, factor / std::log(base), [](float x) { return std::log(x); });
  return 0;
}

int zorvan_m_logn_f64(const double* src, double* dst, uint64_t count, double base, double factor) {
  // A base between 0 and 1 has a negative logarithm and flips the sign: base 0.5 with factor 1
  // takes 8 to about -3.
  scaledLog(src, dst, count, factor / std::log(base), [](double x) { return std::log(x); });
  return 0;
}

int zorvan_m_atan2_c32f32(const float* src, float* dst, uint64_t count) {
  // The pair arrives real part first, but atan2 wants the imaginary part first, hence the swap.
  // The angle is in radians over the full circle: (0, 1) gives pi / 2 and (-1, 0) gives pi.
  mapComplex(src, dst, count, [](float re, float im) { return std::atan2(im, re); });
  return 0;
}

int zorvan_m_atan2_c64f64(const double* src, double* dst, uint64_t count) {
  mapComplex(src, dst, count, [](double re, double im) { return std::atan2(im, re); });
  return 0;
}

int zorvan_m_magnitude_c32f32(const float* src, float* dst, uint64_t count) {
  // hypot avoids overflow in the squares: (3e30, 4e30) gives about 5e30, though 9e60 does not fit
  // a float.
  mapComplex(src, dst, count, [](float re, float im) { return std::hypot(re, im); });
  return 0;
}

int zorvan_m_magnitude_c64f64(const double* src, double* dst, uint64_t count) {
  mapComplex(src, dst, count, [](double re, double im) { return std::hypot(re, im); });
  return 0;
}

// Takes a single value and returns the result itself, not a status as the array exports do.
float zorvan_m_erf_f32(float x) {
  return std::erf(x);
}

double zorvan_m_erf_f64(double x) {
  return std::erf(x);
}
