// Minimum/maximum, sums, sums of squares and the exponential fit: worked
// examples, every vector body against the plain loop, the stated orders of
// addition, and numpy as the outside truth.
#include "kernel_variants.h"
#include "kernels/reduce_bodies.h"
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

using namespace Zorvan::M;
using Zorvan::Test::kernelVariants;
using Zorvan::Test::useVariant;

namespace {

// The tests call vector bodies such as sumAvx directly, which bypasses the option switches. They
// ask here first, because running a body whose instructions the processor lacks would end the
// program.
bool hasVariant(const std::string& name) {
  for (const auto& v : kernelVariants())
    if (v.name == name)
      return true;
  return false;
}

// Compares doubles by representation. Ordinary equality would accept 0.0 for -0.0 and would reject
// two identical NaNs, whereas equal bits prove the same result of the same additions.
uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Integer data gets a type limit in about one sample out of seven, split between minimum and
// maximum, so signedness mistakes in a vector comparison show up. Floating-point data is normal
// with a deviation of 1000 and holds no NaN.
template <typename T>
std::vector<T> randomSamples(std::mt19937& rng, size_t n) {
  std::vector<T> data(n);
  for (auto& x : data) {
    if constexpr (std::is_floating_point_v<T>)
      x = static_cast<T>(std::normal_distribution<double>(0, 1e3)(rng));
    else
      x = static_cast<T>(rng() % 7 == 0 ? (rng() % 2 ? std::numeric_limits<T>::min()
                                                       : std::numeric_limits<T>::max())
                                          : rng());
  }
  return data;
}

// Every vector body against the plain loop on odd lengths and unaligned data.
template <typename T>
void compareMinmaxBodies(const std::vector<std::pair<const char*, Extremes<T> (*)(const T*, uint64_t)>>& bodies) {
  // A fixed seed repeats the same data on every run, so a failing length can be reproduced.
  std::mt19937 rng(5);
  // Lengths 1 to 39 are all tried, then 40, 47, 54 and so on up to 145. This covers blocks shorter
  // than one vector and many remainder sizes. Zero is left out because an empty block has no
  // extremes.
  for (size_t n = 1; n < 150; n += (n < 40 ? 1 : 7)) {
    // Shifting the start by one or two samples moves the data off the allocation's alignment,
    // which a body using aligned loads would not survive.
    for (size_t offset = 0; offset < 3; ++offset) {
      auto storage = randomSamples<T>(rng, n + offset);
      const T* data = storage.data() + offset;
      const Extremes<T> want = minmaxPlain(data, n);
      for (const auto& [name, body] : bodies) {
        const Extremes<T> got = body(data, n);
        EXPECT_EQ(got.minimum, want.minimum) << name << " n " << n;
        EXPECT_EQ(got.maximum, want.maximum) << name << " n " << n;
      }
    }
  }
}

// The documented orders of addition, written out independently.
double sumInOrder(const std::vector<double>& x, double previous, int lanes, bool squared) {
  // Reference for the order of addition with 1, 2 or 4 lanes. Floating-point addition is not
  // associative, so the place where the previous value and the remainder enter is part of the
  // result and must stay as written here.
  auto term = [&](size_t i) { return squared ? x[i] * x[i] : x[i]; };
  const size_t n = x.size();
  if (lanes == 1) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
      s = s + term(i);
    // With one lane the previous value is added last, after the samples have been summed from
    // zero.
    return s + previous;
  }
  // Number of samples that fill complete groups of lanes: for 7 samples and 4 lanes this is 4, and
  // samples 4 to 6 form the remainder.
  const size_t whole = n / lanes * lanes;
  std::vector<double> lane(lanes, 0.0);
  for (size_t i = 0; i < whole; ++i)
    lane[i % lanes] = lane[i % lanes] + term(i);
  if (lanes == 2) {
    // With two lanes at most one sample remains, and it is added to the previous value before the
    // lanes join. For samples 1, 2, 3 and previous 10, the lanes hold 1 and 2, t is 13 and the
    // result is (2 + 1) + 13 = 16.
    const double t = n % 2 ? term(n - 1) + previous : previous;
    return (lane[1] + lane[0]) + t;
  }
  // With four lanes the previous value starts the remainder's sum, so for 6 samples d becomes
  // (previous + x[4]) + x[5].
  double d = previous;
  for (size_t i = whole; i < n; ++i)
    d = d + term(i);
  // The lanes are added from lane 0 outwards to lane 3; regrouping them could change the last
  // bits.
  return lane[3] + (lane[2] + (lane[1] + (lane[0] + d)));
}

using Reduce = Zorvan::Test::StartedLibrarySuite<>;

}  // namespace

TEST_F(Reduce, MinmaxVectorBodiesAgreeWithThePlainLoop) {
  if (!hasVariant("sse42"))
    GTEST_SKIP() << "no SSE4.2";
  compareMinmaxBodies<int16_t>({{"sse42", minmaxSse42}});
  compareMinmaxBodies<uint8_t>({{"sse42", minmaxSse42}});
  compareMinmaxBodies<uint16_t>({{"sse42", minmaxSse42}});
  compareMinmaxBodies<float>({{"sse42", minmaxSse42}});
  if (hasVariant("avx"))
    compareMinmaxBodies<double>({{"sse42", minmaxSse42}, {"avx", minmaxAvx}});
  else
    compareMinmaxBodies<double>({{"sse42", minmaxSse42}});
}

TEST_F(Reduce, DoubleSumsFollowTheirStatedLaneOrder) {
  std::mt19937 rng(11);
  // Starting from 0 covers the empty block, where the result must be the previous value.
  for (size_t n = 0; n < 40; ++n) {
    std::vector<double> x(n);
    for (auto& v : x)  // magnitudes far apart, so that the order shows in the bits
      v = std::ldexp(std::normal_distribution<double>()(rng), static_cast<int>(rng() % 60) - 30);
    // Multiples of 0.1 are mostly inexact in binary, so adding the previous value at a different
    // point can change the rounding.
    const double previous = 0.1 * static_cast<double>(n);
    EXPECT_EQ(bits(sumPlain(x.data(), n, previous)), bits(sumInOrder(x, previous, 1, false)));
    EXPECT_EQ(bits(squareSumPlain(x.data(), n, previous)), bits(sumInOrder(x, previous, 1, true)));
    if (hasVariant("sse42")) {
      EXPECT_EQ(bits(sumSse42(x.data(), n, previous)), bits(sumInOrder(x, previous, 2, false)));
      EXPECT_EQ(bits(squareSumSse42(x.data(), n, previous)), bits(sumInOrder(x, previous, 2, true)));
    }
    if (hasVariant("avx")) {
      EXPECT_EQ(bits(sumAvx(x.data(), n, previous)), bits(sumInOrder(x, previous, 4, false)));
      EXPECT_EQ(bits(squareSumAvx(x.data(), n, previous)), bits(sumInOrder(x, previous, 4, true)));
    }
    // The exports follow the options.
    for (const auto& variant : kernelVariants()) {
      useVariant(variant);
      // AVX is tested first, so a variant with both flags set is expected to use four lanes.
      const int lanes = variant.avx ? 4 : variant.sse42 ? 2 : 1;
      // The exports add to what the variable already holds, which is why both start from previous
      // and not from zero.
      double sum = previous, squares = previous;
      zorvan_m_sum_f64(x.data(), n, &sum);
      zorvan_m_square_sum_f64(x.data(), n, &squares);
      EXPECT_EQ(bits(sum), bits(sumInOrder(x, previous, lanes, false))) << variant.name;
      EXPECT_EQ(bits(squares), bits(sumInOrder(x, previous, lanes, true))) << variant.name;
    }
  }
}

TEST_F(Reduce, WorkedExamples) {
  for (const auto& variant : kernelVariants()) {
    useVariant(variant);
    SCOPED_TRACE(variant.name);
    // The largest value is the last one, in the remainder after two vectors.
    std::vector<uint8_t> forty(40, 3);
    // Two 16-byte vectors cover samples 0 to 31, so index 39 is reached only by the code for the
    // remaining 8.
    forty[39] = 250;
    uint8_t lo = 0, hi = 0;
    zorvan_m_minmax_u8(forty.data(), forty.size(), &lo, &hi);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 250);

    int16_t minimum = 99, maximum = 99;
    const int16_t shorts[] = {5, -2, 9};
    // Either output pointer may be null; the other extreme is still found and written.
    zorvan_m_minmax_i16(shorts, 3, &minimum, nullptr);
    EXPECT_EQ(minimum, -2);
    EXPECT_EQ(maximum, 99);
    zorvan_m_minmax_i16(nullptr, 3, nullptr, nullptr);  // both NULL: nothing is read
    // A single sample is both the minimum and the maximum.
    zorvan_m_minmax_i16(shorts, 1, &minimum, &maximum);
    EXPECT_EQ(minimum, 5);
    EXPECT_EQ(maximum, 5);
    zorvan_m_minmax_i16(nullptr, 0, &minimum, &maximum);  // count 0: nothing read or written
    EXPECT_EQ(minimum, 5);

    const int8_t bytes[] = {-128, 127, 0};
    int8_t bmin = 0, bmax = 0;
    zorvan_m_minmax_i8(bytes, 3, &bmin, &bmax);
    EXPECT_EQ(bmin, -128);
    EXPECT_EQ(bmax, 127);

    const uint16_t full[] = {65535, 65535, 65535};
    uint64_t accumulator = 10;
    // The sum continues from 10: 10 + 3 * 65535 = 196615, which is far beyond 16 bits.
    zorvan_m_sum_u16(full, 3, &accumulator);
    EXPECT_EQ(accumulator, 196615u);

    const int16_t negative[] = {-1, -2};
    int64_t signedSum = 0;
    // Samples must be widened with their sign: -1 + -2 gives -3, while zero extension would give
    // 65535 + 65534 = 131069.
    zorvan_m_sum_i16(negative, 2, &signedSum);
    EXPECT_EQ(signedSum, -3);

    // 16777216 is 2^24, where neighbouring floats are 2 apart. Adding 1 rounds back to 16777216
    // each time, so the expected value shows that the sum runs in single precision and in index
    // order; a double accumulator would reach 16777218.
    const float big[] = {16777216.0f, 1.0f, 1.0f};
    float floatSum = 0;
    zorvan_m_sum_f32(big, 3, &floatSum);
    EXPECT_EQ(floatSum, 16777216.0f);

    const float threeFour[] = {3, 4};
    double squares = 1;
    // The accumulator is a double and continues from 1: 1 + 9 + 16 = 26.
    zorvan_m_square_sum_f32(threeFour, 2, &squares);
    EXPECT_EQ(squares, 26.0);

    const uint32_t wrap[] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // The accumulator starts just below its limit, so the sum wraps modulo 2^64; the unsigned
    // arithmetic in the expectation wraps the same way.
    uint64_t wrapped = UINT64_MAX - 1;
    zorvan_m_sum_u32(wrap, 2, &wrapped);
    EXPECT_EQ(wrapped, UINT64_MAX - 1 + 2 * uint64_t{0xFFFFFFFFu});
  }
}

TEST_F(Reduce, ExponentialFit) {
  const double e = std::exp(1.0);
  // Samples of a * exp(b * i) for i = 0, 1, 2 with a = 2 and b = 1, so the fit has to recover both
  // exactly up to rounding.
  const double growth[] = {2, 2 * e, 2 * e * e};
  double a = 0, b = 0;
  EXPECT_EQ(zorvan_m_fit_exp_f64(growth, 3, &a, &b), 0);
  EXPECT_NEAR(a, 2.0, 1e-12);
  EXPECT_NEAR(b, 1.0, 1e-12);

  const double zero[] = {1, 0, 1};
  // A zero or negative sample has no finite real logarithm, so the fit returns -1. The value 42
  // shows that the outputs stay untouched on failure.
  a = b = 42;
  EXPECT_EQ(zorvan_m_fit_exp_f64(zero, 3, &a, &b), -1);
  EXPECT_EQ(a, 42);
  EXPECT_EQ(b, 42);
  const double negative[] = {1, 2, -1};
  EXPECT_EQ(zorvan_m_fit_exp_f64(negative, 3, &a, nullptr), -1);
  EXPECT_EQ(a, 42);

  const double one[] = {5};
  // One point does not determine a slope. The call still reports success and gives NaN for both
  // parameters, so callers have to test the results as well as the return code.
  EXPECT_EQ(zorvan_m_fit_exp_f64(one, 1, &a, &b), 0);
  EXPECT_TRUE(std::isnan(a));
  EXPECT_TRUE(std::isnan(b));
  EXPECT_EQ(zorvan_m_fit_exp_f64(nullptr, 0, nullptr, &b), 0);
  EXPECT_TRUE(std::isnan(b));
}

// numpy: integer min, max and sums exactly; float sums in index order through
// cumsum (sequential in numpy), the lane orders from strided cumsums, and
// np.polyfit on the logarithms for the exponential fit.
TEST_F(Reduce, NumpyAgrees) {
  // Python runs once on all cases, and its answers are then compared with the exports under every
  // variant.
  std::mt19937 rng(2024);
  struct Case {
    std::string type;
    // Samples are kept as doubles for all types. The integers generated below stay within 16 bits,
    // so a double holds them exactly even for the 64-bit types.
    std::vector<double> values;
  };
  std::vector<Case> cases;
  const char* types[] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64"};
  for (const char* type : types) {
    for (int k = 0; k < 4; ++k) {
      Case c{type, {}};
      const size_t n = 1 + rng() % 300;
      for (size_t i = 0; i < n; ++i) {
        const std::string t = type;
        double v;
        if (t == "f32" || t == "f64")
          v = std::normal_distribution<double>(0, 1e4)(rng);
        else if (t[0] == 'i')
          v = static_cast<double>(static_cast<int>(rng() % 65536) - 32768);
        else
          v = static_cast<double>(rng() % 65536);
        // fmod keeps the sign of its first operand, so i8 values fall in -127 to 127, and the u8
        // values below in 0 to 255.
        if (t == "i8")
          v = std::fmod(v, 128);
        if (t == "u8")
          v = std::fmod(v, 256);
        // Rounding to single precision here means the text sent to Python already names the exact
        // float that the export will see.
        if (t == "f32")
          v = static_cast<float>(v);
        c.values.push_back(v);
      }
      cases.push_back(std::move(c));
    }
  }
  // Each answer line starts with the minimum and maximum. Then i16, u8, u16 and u32 add one
  // integer sum, f32 adds the sum and the sum of squares, f64 adds the one-, two- and four-lane
  // sums, and the other types add nothing. The reading code below must take the same number of
  // fields per type, or every later case is compared with the wrong numbers.
  const char* oracle = R"(
import sys
import numpy as np
types = {'i8': np.int8, 'i16': np.int16, 'i32': np.int32, 'i64': np.int64, 'u8': np.uint8,
         'u16': np.uint16, 'u32': np.uint32, 'u64': np.uint64, 'f32': np.float32, 'f64': np.float64}
for line in sys.stdin:
    f = line.split()
    x = np.array([float(v) for v in f[1:]]).astype(types[f[0]])
    out = [repr(float(x.min())), repr(float(x.max()))]
    if f[0] in ('i16', 'u8', 'u16', 'u32'):
        out.append(str(int(x.astype(np.int64).sum())))
    elif f[0] == 'f32':
        out.append(repr(float(np.cumsum(x, dtype=np.float32)[-1])))
        w = x.astype(np.float64)
        out.append(repr(float(np.cumsum(w * w)[-1])))
    elif f[0] == 'f64':
        n = len(x)
        out.append(repr(float(np.cumsum(x)[-1])))
        m2 = n // 2 * 2
        l0 = float(np.cumsum(x[0:m2:2])[-1]) if m2 else 0.0
        l1 = float(np.cumsum(x[1:m2:2])[-1]) if m2 else 0.0
        t = float(x[-1]) if n % 2 else 0.0
        out.append(repr((l1 + l0) + t))
        m4 = n // 4 * 4
        lanes = [float(np.cumsum(x[k:m4:4])[-1]) if m4 else 0.0 for k in range(4)]
        d = 0.0
        for v in x[m4:]:
            d = d + float(v)
        out.append(repr(lanes[3] + (lanes[2] + (lanes[1] + (lanes[0] + d)))))
    print(' '.join(out))
)";
  std::string input;
  for (const Case& c : cases) {
    std::ostringstream line;
    // 17 significant digits are enough for a double to survive the trip through text unchanged.
    line.precision(17);
    line << c.type;
    for (double v : c.values)
      line << ' ' << v;
    input += line.str() + "\n";
  }
  const std::string answers = Zorvan::Test::runPython(oracle, input);
  for (const auto& variant : kernelVariants()) {
    useVariant(variant);
    // A new stream over the same answers starts each variant at the first case again.
    std::istringstream in(answers);
    for (const Case& c : cases) {
      SCOPED_TRACE(variant.name + " " + c.type);
      double wantMin, wantMax;
      in >> wantMin >> wantMax;
      const uint64_t n = c.values.size();
      // The tag argument only carries the sample type. The lambda consumes the two extremes from
      // the answers through wantMin and wantMax and returns the converted samples, so the sum
      // checks work on the same data.
      auto check = [&](auto tag, auto minmax) {
        using T = decltype(tag);
        std::vector<T> data(c.values.begin(), c.values.end());
        T lo{}, hi{};
        minmax(data.data(), n, &lo, &hi);
        EXPECT_EQ(static_cast<double>(lo), wantMin);
        EXPECT_EQ(static_cast<double>(hi), wantMax);
        return data;
      };
      if (c.type == "i8") check(int8_t{}, zorvan_m_minmax_i8);
      if (c.type == "i32") check(int32_t{}, zorvan_m_minmax_i32);
      if (c.type == "i64") check(int64_t{}, zorvan_m_minmax_i64);
      if (c.type == "u64") check(uint64_t{}, zorvan_m_minmax_u64);
      if (c.type == "i16") {
        auto data = check(int16_t{}, zorvan_m_minmax_i16);
        // The signed sum has its own branch because its accumulator is int64_t, while the unsigned
        // types share a uint64_t one.
        int64_t want, sum = 0;
        in >> want;
        zorvan_m_sum_i16(data.data(), n, &sum);
        EXPECT_EQ(sum, want);
      }
      auto unsignedSum = [&](auto tag, auto minmax, auto sumFunction) {
        auto data = check(tag, minmax);
        uint64_t want, sum = 0;
        in >> want;
        sumFunction(data.data(), n, &sum);
        EXPECT_EQ(sum, want);
      };
      if (c.type == "u8") unsignedSum(uint8_t{}, zorvan_m_minmax_u8, zorvan_m_sum_u8);
      if (c.type == "u16") unsignedSum(uint16_t{}, zorvan_m_minmax_u16, zorvan_m_sum_u16);
      if (c.type == "u32") unsignedSum(uint32_t{}, zorvan_m_minmax_u32, zorvan_m_sum_u32);
      if (c.type == "f32") {
        auto data = check(float{}, zorvan_m_minmax_f32);
        double wantSum, wantSquares;
        in >> wantSum >> wantSquares;
        float sum = 0;
        double squares = 0;
        // The f32 sum is compared with the index-order result under every variant, unlike the f64
        // sum, whose order depends on the lanes.
        zorvan_m_sum_f32(data.data(), n, &sum);
        zorvan_m_square_sum_f32(data.data(), n, &squares);
        EXPECT_EQ(static_cast<double>(sum), wantSum);
        EXPECT_EQ(bits(squares), bits(wantSquares));
      }
      if (c.type == "f64") {
        auto data = check(double{}, zorvan_m_minmax_f64);
        double plain, pairs, quads;
        in >> plain >> pairs >> quads;
        double sum = 0;
        zorvan_m_sum_f64(data.data(), n, &sum);
        // The variant decides which of the three orders applies. The sums start from 0 here, which
        // matches the oracle, where no previous value appears.
        EXPECT_EQ(bits(sum), bits(variant.avx ? quads : variant.sse42 ? pairs : plain));
      }
    }
  }
}

TEST_F(Reduce, ExponentialFitAgreesWithNumpyPolyfit) {
  std::mt19937 rng(3);
  std::string input;
  std::vector<std::vector<double>> cases;
  for (int k = 0; k < 8; ++k) {
    // At least two samples, because a line through the logarithms needs two points.
    const size_t n = 2 + rng() % 500;
    // a lies between 0.1 and 100 and b between -0.01 and 0.01, so even at 501 samples the
    // exponential changes by a factor of at most about e^5.
    const double a = 0.1 + (rng() % 1000) / 10.0, b = (static_cast<int>(rng() % 2001) - 1000) / 1e5;
    std::vector<double> y(n);
    // The noise has a relative deviation of 0.05 * 0.1 = 0.005, small enough to keep the samples
    // positern for the logarithm.
    for (size_t i = 0; i < n; ++i)
      y[i] = a * std::exp(b * i) * (1 + 0.05 * std::normal_distribution<double>()(rng) * 0.1);
    std::ostringstream line;
    line.precision(17);
    for (double v : y)
      line << v << ' ';
    input += line.str() + "\n";
    cases.push_back(std::move(y));
  }
  // Since log(a * exp(b * i)) = log(a) + b * i, the slope of the straight-line fit is b and the
  // exponential of its intercept is a.
  const std::string answers = Zorvan::Test::runPython(R"(
import sys
import numpy as np
for line in sys.stdin:
    y = np.array([float(v) for v in line.split()])
    slope, intercept = np.polyfit(np.arange(len(y)), np.log(y), 1)
    print(repr(float(np.exp(intercept))), repr(float(slope)))
)", input);
  std::istringstream in(answers);
  for (const auto& y : cases) {
    double wantA, wantB, a, b;
    in >> wantA >> wantB;
    ASSERT_EQ(zorvan_m_fit_exp_f64(y.data(), y.size(), &a, &b), 0);
    EXPECT_NEAR(a, wantA, 1e-9 * std::fabs(wantA));
    // b can be zero or very close to it, where a purely relative tolerance would shrink to
    // nothing; the absolute 1e-12 covers that.
    EXPECT_NEAR(b, wantB, 1e-9 * std::fabs(wantB) + 1e-12);
  }
}
