/*
 * Builds the input list for kernel tests: a fixed set of special values, then count values from a
 * seeded engine. The whole list is rounded to the precision under test and handed back as doubles.
 * A bool picks the precision at run time, and the template behind it does the work for float or
 * double.
 */
#include "kernel_values.h"

#include <cmath>
#include <limits>
#include <random>

namespace Zorvan::Test {
namespace {

template <typename T>
std::vector<double> inputs(size_t count, uint32_t seed) {
  using Limits = std::numeric_limits<T>;
  // These 29 values come first, so the result holds 29 + count elements.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.5,
                                -0.5,
                                2.0,
                                3.0,
                                -7.0,
                                0.1,
                                0.999,
                                1.0001,
                                3.141592653589793,
                                -1.5707963267948966,
                                10.0,
                                100.0,
                                1e-3,
                                -250.75,
                                1e6,
                                -1e9,
                                1e30,
                                1e-30,
                                static_cast<double>(Limits::denorm_min()),
                                static_cast<double>(Limits::min()),
                                static_cast<double>(-Limits::max()),
                                static_cast<double>(Limits::max()),
                                Limits::infinity(),
                                -Limits::infinity(),
                                Limits::quiet_NaN()};
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 12);
  // Scaling by a power of two spreads the magnitudes: mantissa 0.75 with exponent 3 gives 6, with
  // exponent -12 about 0.00018.
  for (size_t i = 0; i < count; ++i)
    values.push_back(std::ldexp(mantissa(engine), exponent(engine)));
  // Widening a float to double is exact, so a later conversion back to float gives the same value:
  // 0.1 is stored as the float nearest to it.
  for (double& v : values)
    v = static_cast<T>(v);  // 1e30 and friends become what T can hold
  return values;
}

}  // namespace

std::vector<double> kernelInputs(bool single, size_t count, uint32_t seed) {
  return single ? inputs<float>(count, seed) : inputs<double>(count, seed);
}

}  // namespace Zorvan::Test
