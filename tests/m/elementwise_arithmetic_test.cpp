// Arithmetic with two arrays or a constant, and bit masks, against numpy's
// IEEE arithmetic and the C library's atan2, hypot and fmod.
#include "kernel_values.h"
#include "math_oracle.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Zorvan::Test::convertTo;
using Zorvan::Test::everyPrecision;
using Zorvan::Test::MathOracle;
using Zorvan::Test::sameValue;
using Zorvan::Test::widened;

namespace {

using TwoArraysF32 = int (*)(const float*, const float*, float*, uint64_t);
using TwoArraysF64 = int (*)(const double*, const double*, double*, uint64_t);
using ConstantF32 = int (*)(const float*, float*, uint64_t, float);
using ConstantF64 = int (*)(const double*, double*, uint64_t, double);

// One kernel in both precisions. The tests loop over the table below, so a new row is covered by
// the oracle comparison, the in-place test and the zero-count test at once.
struct TwoArrayKernel {
  const char* name;
  // What the oracle is asked to compute. The entries with the libm: prefix are those checked
  // against the C library.
  const char* op;
  TwoArraysF32 f32;
  TwoArraysF64 f64;
};

const TwoArrayKernel twoArrayKernels[] = {
    {"add", "add", zorvan_m_add_f32, zorvan_m_add_f64},
    {"sub", "sub", zorvan_m_sub_f32, zorvan_m_sub_f64},
    {"mul", "mul", zorvan_m_mul_f32, zorvan_m_mul_f64},
    {"div", "div", zorvan_m_div_f32, zorvan_m_div_f64},
    {"atan2", "libm:atan2", zorvan_m_atan2_f32, zorvan_m_atan2_f64},
    {"hypot", "libm:hypot", zorvan_m_hypot_f32, zorvan_m_hypot_f64},
};

// constantFirst: the oracle computes op(c, src[i]) rather than op(src[i], c).
struct ConstantKernel {
  // Used only in failure messages; op decides the expected value.
  const char* name;
  const char* op;
  bool constantFirst;
  ConstantF32 f32;
  ConstantF64 f64;
};

// sub and div each appear twice and differ only in constantFirst: subc is src[i] - c and csub is c
// - src[i].
const ConstantKernel constantKernels[] = {
    {"addc", "add", false, zorvan_m_addc_f32, zorvan_m_addc_f64},
    {"subc", "sub", false, zorvan_m_subc_f32, zorvan_m_subc_f64},
    {"mulc", "mul", false, zorvan_m_mulc_f32, zorvan_m_mulc_f64},
    {"divc", "div", false, zorvan_m_divc_f32, zorvan_m_divc_f64},
    {"csub", "sub", true, zorvan_m_csub_f32, zorvan_m_csub_f64},
    {"cdiv", "div", true, zorvan_m_cdiv_f32, zorvan_m_cdiv_f64},
    {"modc", "libm:fmod", false, zorvan_m_modc_f32, zorvan_m_modc_f64},
};

// Includes both zeros, so divc divides by zero of either sign, and 7.5e-3, which has no exact
// binary form and so differs between float and double.
const double constants[] = {0.25,
                            -3.0,
                            1.0,
                            0.0,
                            -0.0,
                            7.5e-3,
                            1e20,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};

bool isSingle(MathOracle::Precision p) {
  return p == MathOracle::Precision::Single;
}

// Every pair of two input lists: each value meets each other value.
void allPairs(const std::vector<double>& values, std::vector<double>& a, std::vector<double>& b) {
  // Appends to a and b without clearing them. The values {1, 2} give a = 1, 1, 2, 2 and b = 1, 2,
  // 1, 2, so n values make n * n pairs.
  for (double x : values)
    for (double y : values) {
      a.push_back(x);
      b.push_back(y);
    }
}

// Runs the kernel in the chosen precision but takes and returns doubles, so that one comparison
// serves both.
std::vector<double> runTwoArrays(const TwoArrayKernel& k, bool single, const std::vector<double>& a,
                                 const std::vector<double>& b) {
  if (single) {
    const auto x = convertTo<float>(a), y = convertTo<float>(b);
    std::vector<float> out(a.size());
    EXPECT_EQ(k.f32(x.data(), y.data(), out.data(), out.size()), 0);
    // Every float is exactly representable as a double, so widening hides no difference.
    return widened(out);
  }
  std::vector<double> out(a.size());
  EXPECT_EQ(k.f64(a.data(), b.data(), out.data(), out.size()), 0);
  return out;
}

// The counterpart of runTwoArrays for one array and a constant, which is narrowed to float along
// with the array.
std::vector<double> runConstant(const ConstantKernel& k, bool single,
                                const std::vector<double>& src, double c) {
  if (single) {
    const auto x = convertTo<float>(src);
    std::vector<float> out(src.size());
    EXPECT_EQ(k.f32(x.data(), out.data(), out.size(), static_cast<float>(c)), 0);
    return widened(out);
  }
  std::vector<double> out(src.size());
  EXPECT_EQ(k.f64(src.data(), out.data(), out.size(), c), 0);
  return out;
}

// b may be empty, as it is for the constant kernels. Their constant is then expected in the text
// of what.
void expectSameValues(const std::vector<double>& expected, const std::vector<double>& actual,
                      const std::vector<double>& a, const std::vector<double>& b,
                      const std::string& what) {
  // Has to stop here on a mismatch, because the loop indexes actual by the length of expected.
  ASSERT_EQ(expected.size(), actual.size()) << what;
  int failures = 0;
  // Stops after five failures, so that a broken kernel does not flood the output with every pair.
  for (size_t i = 0; i < expected.size() && failures < 5; ++i)
    if (!sameValue(expected[i], actual[i])) {
      ++failures;
      // The hexadecimal form shows differences in the last bits that the decimal form rounds away.
      ADD_FAILURE() << what << " of " << a[i] << (b.empty() ? "" : ", " + std::to_string(b[i]))
                    << ": expected " << expected[i] << " (" << std::hexfloat << expected[i]
                    << "), got " << actual[i] << std::defaultfloat;
    }
}

// One oracle run answers every kernel, precision and constant.
struct OutputAndExpected {
  std::string what;
  // a and b are kept after the run only to name the inputs in a failure message.
  std::vector<double> a, b, actual, expected;
};

// Works in two phases: first every kernel runs and its question is queued with the oracle, then a
// single run answers them all. Results can be fetched only after that run.
std::vector<OutputAndExpected> compareWithOracle() {
  MathOracle oracle;
  std::vector<OutputAndExpected> comparisons;
  // Runs parallel to comparisons: ids[i] belongs to comparisons[i], so each branch below must push
  // to both.
  std::vector<size_t> ids;
  for (auto precision : everyPrecision) {
    const bool single = isSingle(precision);
    const char* suffix = single ? "_f32" : "_f64";
    const auto values = Zorvan::Test::kernelInputs(single, 12, 11);
    for (const auto& k : twoArrayKernels) {
      OutputAndExpected c{std::string(k.name) + suffix, {}, {}, {}, {}};
      allPairs(values, c.a, c.b);
      c.actual = runTwoArrays(k, single, c.a, c.b);
      // Has to come before the move on the next line, which leaves c without its inputs.
      ids.push_back(oracle.add(k.op, precision, c.a, c.b));
      comparisons.push_back(std::move(c));
    }
    for (const auto& k : constantKernels)
      for (double constant : constants) {
        // Narrowed before use, so the label, the oracle and the kernel all see the same constant.
        // The float nearest to 7.5e-3 is not the double nearest to it.
        const double cv = single ? static_cast<float>(constant) : constant;
        // The oracle takes two arrays, so the constant is repeated once for each value.
        const std::vector<double> repeated(values.size(), cv);
        OutputAndExpected c{
            std::string(k.name) + suffix + " with c " + std::to_string(cv), values, {}, {}, {}};
        c.actual = runConstant(k, single, values, cv);
        // The argument order carries constantFirst: for c = 0.25 and the value 1, csub asks for
        // 0.25 - 1 = -0.75 and subc for 1 - 0.25 = 0.75.
        ids.push_back(k.constantFirst ? oracle.add(k.op, precision, repeated, values)
                                      : oracle.add(k.op, precision, values, repeated));
        comparisons.push_back(std::move(c));
      }
  }
  oracle.run();
  for (size_t i = 0; i < comparisons.size(); ++i)
    comparisons[i].expected = oracle.result(ids[i]);
  return comparisons;
}

}  // namespace

TEST(ElementwiseArithmetic, MatchesNumpyAndLibm) {
  for (const auto& c : compareWithOracle())
    expectSameValues(c.expected, c.actual, c.a, c.b, c.what);
}

// The operands are chosen so that swapping them changes the result, and apart from the remainder
// each pair of forms runs on the same input. All values are exact, so == is enough.
TEST(ElementwiseArithmetic, ConstantFormsPutTheConstantWhereTheNameSays) {
  const float quarter = 0.25f;
  float f = 0;
  zorvan_m_csub_f32(&quarter, &f, 1, 1.0f);
  EXPECT_EQ(f, 0.75f);
  zorvan_m_subc_f32(&quarter, &f, 1, 1.0f);
  EXPECT_EQ(f, -0.75f);

  const double four = 4;
  double d = 0;
  zorvan_m_cdiv_f64(&four, &d, 1, 1.0);
  EXPECT_EQ(d, 0.25);
  zorvan_m_divc_f64(&four, &d, 1, 1.0);
  EXPECT_EQ(d, 4.0);

  // fmod truncates the quotient: -7 / 3 becomes -2 and -7 - (-2 * 3) = -1. A flooring remainder
  // would give 2.
  const float minusSeven = -7;
  zorvan_m_modc_f32(&minusSeven, &f, 1, 3.0f);
  EXPECT_EQ(f, -1.0f);  // the remainder takes the sign of the element
}

TEST(ElementwiseArithmetic, InPlaceSubtractsFromEveryElement) {
  std::vector<double> samples = {1.5, -2.0, 1e9, 0.0, 7.25};
  // Every difference is exact in double, including 1e9 - 2.5, so the vectors can be compared with
  // ==.
  const std::vector<double> expected = {-1.0, -4.5, 1e9 - 2.5, -2.5, 4.75};
  EXPECT_EQ(zorvan_m_subc_f64(samples.data(), samples.data(), samples.size(), 2.5), 0);
  EXPECT_EQ(samples, expected);
}

TEST(ElementwiseArithmetic, InPlaceGivesTheSameAsSeparateArrays) {
  const auto values = Zorvan::Test::kernelInputs(false, 40, 5);
  for (const auto& k : twoArrayKernels) {
    // Both inputs are the same array here, because the in-place call below passes one buffer as
    // both inputs and the output.
    const auto separate = runTwoArrays(k, false, values, values);
    // A copy, since the call overwrites its input and values is still needed for the messages and
    // the next kernel.
    std::vector<double> inPlace = values;
    k.f64(inPlace.data(), inPlace.data(), inPlace.data(), inPlace.size());
    expectSameValues(separate, inPlace, values, values, k.name);
  }
  // The constant kernels are tried in float and the two-array kernels above in double. 3.5 is
  // exact in both, so separate and in-place calls use the same constant.
  for (const auto& k : constantKernels) {
    const auto separate = runConstant(k, true, values, 3.5);
    auto inPlace = convertTo<float>(values);
    k.f32(inPlace.data(), inPlace.data(), inPlace.size(), 3.5f);
    expectSameValues(separate, widened(inPlace), values, {}, k.name);
  }
}

TEST(ElementwiseArithmetic, CountZeroTouchesNothing) {
  // Null arrays would fault if anything were read or written.
  for (const auto& k : twoArrayKernels) {
    EXPECT_EQ(k.f32(nullptr, nullptr, nullptr, 0), 0) << k.name;
    EXPECT_EQ(k.f64(nullptr, nullptr, nullptr, 0), 0) << k.name;
  }
  for (const auto& k : constantKernels) {
    EXPECT_EQ(k.f32(nullptr, nullptr, 0, 1.0f), 0) << k.name;
    EXPECT_EQ(k.f64(nullptr, nullptr, 0, 1.0), 0) << k.name;
  }
  zorvan_m_andc_u8(nullptr, nullptr, 0, 1);
  zorvan_m_andc_u64(nullptr, nullptr, 0, 1);
  EXPECT_EQ(zorvan_m_bit_mask_set_u16(nullptr, nullptr, 0, 1, 1), 0);
}

TEST(ElementwiseArithmetic, AndConstantClearsTheBitsOutsideTheMask) {
  std::vector<uint16_t> samples = {0x1237, 0xFFFF, 0x0003, 0x8000};
  // 65532 is 0xFFFC, which clears the two lowest bits: 0x1237 becomes 0x1234 and 0x0003 becomes 0.
  // Source and destination are the same array.
  zorvan_m_andc_u16(samples.data(), samples.data(), samples.size(), 65532);
  EXPECT_EQ(samples, (std::vector<uint16_t>{0x1234, 0xFFFC, 0x0000, 0x8000}));

  // Odd lengths and every width: the result of the scalar formula.
  for (uint64_t n : {1u, 7u, 33u}) {
    // 33 bytes are one more than a 256-bit vector holds, and 1 and 7 are shorter than a vector of
    // 8-bit elements, so remainders are covered as well.
    std::vector<uint8_t> u8(n), out8(n);
    std::vector<uint32_t> u32(n), out32(n);
    std::vector<uint64_t> u64(n), out64(n);
    for (uint64_t i = 0; i < n; ++i) {
      // Wraps modulo 256: element 2 is 74 + 200 = 274, stored as 18. The large multipliers below
      // likewise spread set bits over the whole width of the wider types.
      u8[i] = static_cast<uint8_t>(i * 37 + 200);
      u32[i] = static_cast<uint32_t>(i * 0x9E3779B9u);
      u64[i] = i * 0x9E3779B97F4A7C15ull;
    }
    zorvan_m_andc_u8(u8.data(), out8.data(), n, 0xA5);
    zorvan_m_andc_u32(u32.data(), out32.data(), n, 0xF0F0F0F0u);
    zorvan_m_andc_u64(u64.data(), out64.data(), n, 0x00FF00FF00FF00FFull);
    for (uint64_t i = 0; i < n; ++i) {
      EXPECT_EQ(out8[i], u8[i] & 0xA5);
      EXPECT_EQ(out32[i], u32[i] & 0xF0F0F0F0u);
      EXPECT_EQ(out64[i], u64[i] & 0x00FF00FF00FF00FFull);
    }
  }
}

TEST(ElementwiseArithmetic, BitMaskSetSetsValueBitsOutsideTheMaskToo) {
  struct Case {
    uint16_t src, mask, value, expected;
  };
  // The result is (src & ~mask) | value, with the value not masked. In the second row 0x1234 &
  // ~0x00F0 is 0x1204, and OR with 0x0001 gives 0x1205. With an empty mask the source is kept and
  // the value is still added.
  const Case cases[] = {
      {0x1234, 0x00F0, 0x0050, 0x1254},
      {0x1234, 0x00F0, 0x0001, 0x1205},  // the value's low bit lies outside the mask
      {0xFFFF, 0xFFFF, 0x0000, 0x0000},
      {0x0000, 0x0000, 0xABCD, 0xABCD},
  };
  for (const auto& c : cases) {
    uint16_t out = 0;
    EXPECT_EQ(zorvan_m_bit_mask_set_u16(&c.src, &out, 1, c.mask, c.value), 0);
    EXPECT_EQ(out, c.expected) << std::hex << c.src << " " << c.mask << " " << c.value;
  }
}
