// Element-wise functions of the C mathematics library, checked against the
// library's own float and double functions called from Python.
#include "kernel_values.h"
#include "math_oracle.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using Zorvan::Test::convertTo;
using Zorvan::Test::everyPrecision;
using Zorvan::Test::MathOracle;
using Zorvan::Test::sameValue;
using Zorvan::Test::widened;

namespace {

using std::numbers::pi;

using MapF32 = int (*)(const float*, float*, uint64_t);
using MapF64 = int (*)(const double*, double*, uint64_t);

// The name does double duty: it labels failures and, prefixed with "libm:", forms the request sent
// to the oracle. A new row therefore needs a name the oracle can look up, with both pointers
// belonging to that same function.
struct MapKernel {
  const char* name;
  MapF32 f32;
  MapF64 f64;
};

// Each is the C library function of the same name.
const MapKernel libmKernels[] = {
    {"acos", zorvan_m_acos_f32, zorvan_m_acos_f64},
    {"asin", zorvan_m_asin_f32, zorvan_m_asin_f64},
    {"atan", zorvan_m_atan_f32, zorvan_m_atan_f64},
    {"acosh", zorvan_m_acosh_f32, zorvan_m_acosh_f64},
    {"asinh", zorvan_m_asinh_f32, zorvan_m_asinh_f64},
    {"atanh", zorvan_m_atanh_f32, zorvan_m_atanh_f64},
    {"cos", zorvan_m_cos_f32, zorvan_m_cos_f64},
    {"sin", zorvan_m_sin_f32, zorvan_m_sin_f64},
    {"tan", zorvan_m_tan_f32, zorvan_m_tan_f64},
    {"cosh", zorvan_m_cosh_f32, zorvan_m_cosh_f64},
    {"sinh", zorvan_m_sinh_f32, zorvan_m_sinh_f64},
    {"tanh", zorvan_m_tanh_f32, zorvan_m_tanh_f64},
    {"exp", zorvan_m_exp_f32, zorvan_m_exp_f64},
    {"exp2", zorvan_m_exp2_f32, zorvan_m_exp2_f64},
    {"cbrt", zorvan_m_cbrt_f32, zorvan_m_cbrt_f64},
    {"sqrt", zorvan_m_sqrt_f32, zorvan_m_sqrt_f64},
};

// Runs a kernel of either precision on values given as doubles; `call`
// receives the source, the destination and the count.
template <typename Call32, typename Call64>
std::vector<double> run(bool single, const std::vector<double>& src, Call32 call32, Call64 call64) {
  // The float path narrows the input, runs the kernel in float and widens the result. Float to
  // double is exact, so the widening hides no difference from the comparison. A nonzero status is
  // recorded without stopping, since an ASSERT cannot be used in a function that returns a value.
  if (single) {
    const auto x = convertTo<float>(src);
    std::vector<float> out(src.size());
    EXPECT_EQ(call32(x.data(), out.data(), out.size()), 0);
    return widened(out);
  }
  std::vector<double> out(src.size());
  EXPECT_EQ(call64(src.data(), out.data(), out.size()), 0);
  return out;
}

// Holds a kernel's output until the oracle has run. `id` is what `oracle.add` returned for the
// matching request. `input` serves only the failure message, but it is indexed together with
// `actual` and so must be at least as long.
struct OutputAwaitingOracle {
  std::string what;
  std::vector<double> input, actual;
  size_t id;
};

// Runs the oracle once for everything queued, then compares each stored output with its result.
// Every `oracle.add` must therefore come before this call.
void expectOracle(std::vector<OutputAwaitingOracle>& comparisons, MathOracle& oracle) {
  oracle.run();
  for (const auto& c : comparisons) {
    const auto& expected = oracle.result(c.id);
    // The loop below indexes `actual` by the length of `expected`, so a difference in length has
    // to stop here. The ASSERT leaves the whole function, and later comparisons go unchecked.
    ASSERT_EQ(expected.size(), c.actual.size()) << c.what;
    // The count restarts for each comparison: one broken kernel reports at most five values and
    // does not crowd out the others.
    int failures = 0;
    for (size_t i = 0; i < expected.size() && failures < 5; ++i)
      if (!sameValue(expected[i], c.actual[i])) {
        ++failures;
        // Hexfloat shows the exact bits. The stream's default of six digits would print two
        // doubles that differ in the last place as equal.
        ADD_FAILURE() << c.what << " of " << std::hexfloat << c.input[i] << ": expected "
                      << expected[i] << ", got " << c.actual[i];
      }
  }
}

// Splits complex numbers stored as pairs into real and imaginary parts.
void splitPairs(const std::vector<double>& pairs, std::vector<double>& re, std::vector<double>& im) {
  // Testing `i + 1` drops an unpaired last value, so 5 values give 2 pairs, and it also copes with
  // an empty vector, where `size() - 1` would wrap around. Results are appended, so callers pass
  // empty vectors.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    re.push_back(pairs[i]);
    im.push_back(pairs[i + 1]);
  }
}

}  // namespace

// The kernels run straight away while the expected values are only requested, so a single oracle
// run at the end covers both precisions.
TEST(ElementwiseMath, MapsMatchTheCLibrary) {
  MathOracle oracle;
  std::vector<OutputAwaitingOracle> comparisons;
  for (auto precision : everyPrecision) {
    const bool single = precision == MathOracle::Precision::Single;
    const auto values = Zorvan::Test::kernelInputs(single, 60, 3);
    const char* suffix = single ? "_f32" : "_f64";
    for (const auto& k : libmKernels)
      comparisons.push_back({std::string(k.name) + suffix, values,
                             run(single, values, k.f32, k.f64),
                             oracle.add(std::string("libm:") + k.name, precision, values)});
    // Here pow2 means the square, -3 giving 9, and not a power of two, which is exp2 in the table.
    // The oracle is therefore asked for the product of the values with themselves.
    comparisons.push_back({std::string("pow2") + suffix, values,
                           run(single, values, zorvan_m_pow2_f32, zorvan_m_pow2_f64),
                           oracle.add("mul", precision, values, values)});
    // The lambdas bind the exponent because `run` calls with only source, destination and count.
    // Under the rules of C's pow, an exponent of 0.5 turns a finite negative base into NaN, and
    // 0.0 gives 1 for any base.
    for (double exponent : {0.5, 2.0, -1.5, 3.0, 0.0, 1.0 / 3.0}) {
      const auto actual = run(
          single, values,
          [exponent](const float* s, float* d, uint64_t n) {
            return zorvan_m_pow_f32(s, d, n, exponent);
          },
          [exponent](const double* s, double* d, uint64_t n) {
            return zorvan_m_pow_f64(s, d, n, exponent);
          });
      comparisons.push_back({std::string("pow") + suffix + " ^" + std::to_string(exponent), values,
                             actual, oracle.add("pow", precision, values, {}, {exponent})});
    }
    // sincos fills two outputs but `run` hands over one destination. The kernel is therefore run
    // twice, each time keeping one output and sending the other to a scratch vector of the same
    // length.
    const auto sine = run(
        single, values,
        [](const float* s, float* d, uint64_t n) {
          std::vector<float> cosine(n);
          return zorvan_m_sincos_f32(s, d, cosine.data(), n);
        },
        [](const double* s, double* d, uint64_t n) {
          std::vector<double> cosine(n);
          return zorvan_m_sincos_f64(s, d, cosine.data(), n);
        });
    // The same call with the roles exchanged: the sine goes to scratch and the cosine to the
    // destination.
    const auto cosine = run(
        single, values,
        [](const float* s, float* d, uint64_t n) {
          std::vector<float> sine(n);
          return zorvan_m_sincos_f32(s, sine.data(), d, n);
        },
        [](const double* s, double* d, uint64_t n) {
          std::vector<double> sine(n);
          return zorvan_m_sincos_f64(s, sine.data(), d, n);
        });
    // The expected values come from the separate sin and cos functions, so the combined kernel is
    // held to the same results as two single calls.
    comparisons.push_back({std::string("sincos sine") + suffix, values, sine,
                           oracle.add("libm:sin", precision, values)});
    comparisons.push_back({std::string("sincos cosine") + suffix, values, cosine,
                           oracle.add("libm:cos", precision, values)});
    // erf takes one value and returns the result itself, with no status or count, so it is looped
    // over here and does not go through `run`.
    std::vector<double> erf;
    for (double v : values)
      erf.push_back(single ? zorvan_m_erf_f32(static_cast<float>(v)) : zorvan_m_erf_f64(v));
    comparisons.push_back(
        {std::string("erf") + suffix, values, erf, oracle.add("libm:erf", precision, values)});
  }
  expectOracle(comparisons, oracle);
}

// These kernels multiply the logarithm by a factor given in the call: log10 with factor 20 turns
// 100 into 40. The factor goes to the oracle as an extra parameter.
TEST(ElementwiseMath, ScaledLogarithmsMatchTheCLibrary) {
  using ScaledF32 = int (*)(const float*, float*, uint64_t, float);
  using ScaledF64 = int (*)(const double*, double*, uint64_t, double);
  struct Scaled {
    const char* name;
    ScaledF32 f32;
    ScaledF64 f64;
  };
  const Scaled kernels[] = {{"log", zorvan_m_log_f32, zorvan_m_log_f64},
                            {"log10", zorvan_m_log10_f32, zorvan_m_log10_f64},
                            {"log2", zorvan_m_log2_f32, zorvan_m_log2_f64}};
  MathOracle oracle;
  std::vector<OutputAwaitingOracle> comparisons;
  for (auto precision : everyPrecision) {
    const bool single = precision == MathOracle::Precision::Single;
    const auto values = Zorvan::Test::kernelInputs(single, 40, 8);
    const char* suffix = single ? "_f32" : "_f64";
    for (const auto& k : kernels)
      for (double factor : {1.0, 20.0, -0.1}) {
        const auto actual = run(
            single, values,
            [&](const float* s, float* d, uint64_t n) {
              // The float kernel takes the factor as a float. 1 and 20 survive the narrowing
              // exactly while -0.1 is rounded; the oracle is handed the double.
              return k.f32(s, d, n, static_cast<float>(factor));
            },
            [&](const double* s, double* d, uint64_t n) { return k.f64(s, d, n, factor); });
        comparisons.push_back(
            {std::string(k.name) + suffix + " x" + std::to_string(factor), values, actual,
             oracle.add(std::string("scaled:") + k.name, precision, values, {}, {factor})});
      }
    // logn takes the base as well as a factor. A base below 1 has a negative logarithm and flips
    // the sign: 8 to base 0.5 is -3, and about -9 after the factor of 3. Base 1 has logarithm 0,
    // so its results are infinite or NaN.
    for (double base : {2.0, 10.0, 0.5, 1.0, 7.0}) {
      const double factor = 3.0;
      const auto actual = run(
          single, values,
          [&](const float* s, float* d, uint64_t n) {
            // The literal has to stay equal to `factor`, which is what the oracle receives for
            // both precisions.
            return zorvan_m_logn_f32(s, d, n, static_cast<float>(base), 3.0f);
          },
          [&](const double* s, double* d, uint64_t n) {
            return zorvan_m_logn_f64(s, d, n, base, factor);
          });
      comparisons.push_back({std::string("logn") + suffix + " base " + std::to_string(base), values,
                             actual, oracle.add("logn", precision, values, {}, {base, factor})});
    }
  }
  expectOracle(comparisons, oracle);
}

// The source holds real and imaginary parts in turn, two values for each result. `run` cannot be
// used, as it passes the source length as the count.
TEST(ElementwiseMath, ComplexArgumentAndMagnitudeMatchTheCLibrary) {
  MathOracle oracle;
  std::vector<OutputAwaitingOracle> comparisons;
  for (auto precision : everyPrecision) {
    const bool single = precision == MathOracle::Precision::Single;
    const auto pairs = Zorvan::Test::kernelInputs(single, 71, 21);  // an odd total, last unused
    std::vector<double> re, im;
    splitPairs(pairs, re, im);
    // The count is in pairs, not values, and sizes every output: 7 values would give 3 results.
    const size_t count = re.size();
    std::vector<double> argument(count), magnitude(count);
    if (single) {
      const auto src = convertTo<float>(pairs);
      std::vector<float> a(count), m(count);
      EXPECT_EQ(zorvan_m_atan2_c32f32(src.data(), a.data(), count), 0);
      EXPECT_EQ(zorvan_m_magnitude_c32f32(src.data(), m.data(), count), 0);
      argument = widened(a);
      magnitude = widened(m);
    } else {
      EXPECT_EQ(zorvan_m_atan2_c64f64(pairs.data(), argument.data(), count), 0);
      EXPECT_EQ(zorvan_m_magnitude_c64f64(pairs.data(), magnitude.data(), count), 0);
    }
    const std::string suffix = single ? "_c32f32" : "_c64f64";
    // atan2 takes the imaginary part first, as y before x, so the order here matters; for hypot
    // below it does not. A failure message shows only the real part as the input.
    comparisons.push_back(
        {"atan2" + suffix, re, argument, oracle.add("libm:atan2", precision, im, re)});
    comparisons.push_back(
        {"magnitude" + suffix, re, magnitude, oracle.add("libm:hypot", precision, re, im)});
  }
  expectOracle(comparisons, oracle);
}

// Fixed inputs with answers known beforehand, compared exactly and without the oracle. `d` and `f`
// are overwritten by one call after another, so each check must directly follow its call.
TEST(ElementwiseMath, EdgeCases) {
  double d = 0;
  float f = 0;

  const double tenAndHundred[] = {10, 100};
  double decibels[2];
  zorvan_m_log10_f64(tenAndHundred, decibels, 2, 20.0);
  EXPECT_EQ(decibels[0], 20.0);
  EXPECT_EQ(decibels[1], 40.0);

  const double eight = 8;
  zorvan_m_logn_f64(&eight, &d, 1, 2.0, 1.0);
  EXPECT_EQ(d, 2.9999999999999996);  // log(8) * (1 / log(2)), not log2(8)

  const float minusThree = -3, four = 4;
  zorvan_m_pow2_f32(&minusThree, &f, 1);
  EXPECT_EQ(f, 9.0f);
  zorvan_m_pow_f32(&four, &f, 1, 0.5);
  EXPECT_EQ(f, 2.0f);

  // Each array is one complex number, hence a count of 1: i has the angle pi / 2, and 3 + 4i has
  // magnitude 5.
  const double zeroOne[] = {0, 1}, threeFour[] = {3, 4};
  zorvan_m_atan2_c64f64(zeroOne, &d, 1);
  EXPECT_EQ(d, pi / 2);
  zorvan_m_magnitude_c64f64(threeFour, &d, 1);
  EXPECT_EQ(d, 5.0);

  EXPECT_EQ(zorvan_m_erf_f64(0.0), 0.0);
  EXPECT_EQ(zorvan_m_erf_f32(0.0f), 0.0f);

  const double minusOne = -1;
  zorvan_m_sqrt_f64(&minusOne, &d, 1);
  // NaN is unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(d));
  const double one = 1;
  zorvan_m_logn_f64(&one, &d, 1, 1.0, 1.0);  // base 1: 0 / 0
  EXPECT_TRUE(std::isnan(d));
  // The logarithm of 8 is about 2.08, and dividing it by the zero logarithm of base 1 gives
  // infinity, unlike the input of 1 above.
  zorvan_m_logn_f64(&eight, &d, 1, 1.0, 1.0);
  EXPECT_TRUE(std::isinf(d));
}

// The reference is the kernel's own output into a separate buffer, so the loop tests overlap and
// not accuracy. `values` has to stay untouched for both runs to start from the same input.
TEST(ElementwiseMath, InPlaceAndCountZero) {
  const auto values = Zorvan::Test::kernelInputs(false, 30, 4);
  for (const auto& k : libmKernels) {
    std::vector<double> separate(values.size());
    k.f64(values.data(), separate.data(), values.size());
    std::vector<double> inPlace = values;
    k.f64(inPlace.data(), inPlace.data(), inPlace.size());
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_TRUE(sameValue(separate[i], inPlace[i])) << k.name << " of " << values[i];
    // With a count of 0 null pointers are accepted and the status is still success, in both
    // precisions.
    EXPECT_EQ(k.f32(nullptr, nullptr, 0), 0) << k.name;
    EXPECT_EQ(k.f64(nullptr, nullptr, 0), 0) << k.name;
  }
  // The sine may overwrite the source: each element is read before either write.
  std::vector<double> inPlace = values, cosine(values.size());
  zorvan_m_sincos_f64(inPlace.data(), inPlace.data(), cosine.data(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_TRUE(sameValue(std::sin(values[i]), inPlace[i]));
    EXPECT_TRUE(sameValue(std::cos(values[i]), cosine[i]));
  }
  EXPECT_EQ(zorvan_m_sincos_f32(nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(zorvan_m_log_f32(nullptr, nullptr, 0, 1.0f), 0);
  EXPECT_EQ(zorvan_m_logn_f64(nullptr, nullptr, 0, 2.0, 1.0), 0);
  EXPECT_EQ(zorvan_m_pow_f32(nullptr, nullptr, 0, 2.0), 0);
  EXPECT_EQ(zorvan_m_magnitude_c32f32(nullptr, nullptr, 0), 0);
}
