// String-to-number expressions: suffixes, grammar, conversions and failures.
#include "strtonum/calc_node.h"
#include "strtonum/scanner.h"

#include <zorvan/core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <sstream>
#include <thread>

using namespace Zorvan::Core::StrToNum;

namespace {

// This is 2^63, which is also the bit pattern of INT64_MIN. The conversions still return true with
// it, so the value alone doesn't tell an overflow from a real 2^63.
constexpr uint64_t outOfRange = 0x8000000000000000u;
const double infinity = std::numeric_limits<double>::infinity();

// EXPECT is used because ASSERT can't leave a function that returns a value. After a failed parse
// the caller gets -12345, which then fails its comparison too.
double f64(const char* text) {
  double value = -12345;
  EXPECT_TRUE(zorvan_core_str_to_f64(text, &value)) << '"' << text << '"';
  return value;
}

}  // namespace

// Digits behind a suffix are its decimals: "2da5" is 2.5 times 10, and "2da05" is 2.05 times 10. A
// power binds tighter than a leading sign, so "-2^2" is -4, and groups from the right, so "2^3^2"
// is 2^9. Only the first line with an expression gives the value: "1\n2" is 1.
TEST(StrToNum, DoubleValues) {
  // Values are compared exactly, so the expected ones are written as the product, such as 2.2 *
  // 1e-6, which may differ from 2.2e-6 in the last bit.
  const struct {
    const char* text;
    double value;
  } cases[] = {
    {"4k7", 4700},
    {"4k70", 4700},
    {"4k0", 4000},
    {"4M", 4e6},
    {"2.2u", 2.2 * 1e-6},
    {"2.5m", 2.5 * 0.001},
    {"1.5da", 15},
    {"2da5", 25},
    {"2da05", 20.5},
    {"3d", 3 * 0.1},
    {"1.5d", 1.5 * 0.1},
    {"5p", 5 * 1e-12},
    {"5n", 5 * 1e-9},
    {"7c", 7 * 0.01},
    {"2h", 200},
    {"3G", 3e9},
    {"4T", 4e12},
    {"2m5", 2.5 * 0.001},
    {"12Ki", 12288},
    {"1.", 1},
    {"0.5", 0.5},
    {"1e3", 1000},
    {"1e+2", 100},
    {"1.5e-3", 1.5e-3},
    {"1e999", infinity},
    {"10000000000000000000", 1e19},
    {"99999999999999999999999", 18446744073709551615.0},  // saturated integer token
    {"10%3", 1},
    {"7%3", 1},
    {"-7%3", -1},
    {"1 + 2", 3},
    {"\t1\r+\t2\r\n", 3},
    {"\n\n5", 5},
    {"1\n2", 1},
    {"1\n\n2\n", 1},
    {"1/0", infinity},
    {"-1/0", -infinity},
    {"-2^2", -4},
    {"+2^2", 4},
    {"2^(-1)", 0.5},
    {"2*-3", -6},
    {"2^3^2", 512},
    {"1-2-3", -4},
    {"8/2/2", 2},
    {"2+3*4", 14},
    {"2*3+4*5", 26},
    {"(2+3)*4", 20},
    {"(1+2)*3^2", 27},
    {"((((7))))", 7},
    {"-(2+3)", -5},
    {"2^0.5", std::sqrt(2.0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f64(c.text), c.value) << '"' << c.text << '"';
  // These two are compared with a tolerance of a few last-place units, unlike the table above.
  EXPECT_DOUBLE_EQ(f64("4k07"), 4070);
  EXPECT_DOUBLE_EQ(f64("1k001"), 1001);
  // 1e19 lies above 2^63, so a detour through a signed integer would turn it negative.
  EXPECT_FALSE(std::signbit(f64("10000000000000000000")));
  // NaN is not equal to itself and can't stand in the table.
  EXPECT_TRUE(std::isnan(f64("0/0")));
  EXPECT_TRUE(std::isnan(f64("1%0")));
}

TEST(StrToNum, MalformedTextFailsAndLeavesTheResultAlone) {
  // Some entries are close to valid text: "2^-1" fails where "2^(-1)" works, and "1E5" fails where
  // a small e is accepted. Later lines are checked too, although their value isn't used: "1\n2"
  // parses, but "1\n2 3" doesn't.
  const char* malformed[] = {
    "", "\n", " \n \r\t\n", ".5", "12K", "1.k", "3da", "1.5Mi", "--2", "2^-1", "1\n)", "1 2", "(1+2", "1+2)",
    "1+", "*2", "abc", "1e", "1.5e+", "1.e5", "1E5", "5\xC2\xB5", "1\xFF", "()", "+-1", "2^^2", "1\n2 3", "4k7k",
    "0x10", "1,5",
  };
  for (const char* text : malformed) {
    // Start values that differ from zero, so clearing a result on failure would be caught as well.
    double real = -1.25;
    int64_t signedValue = -5;
    uint64_t unsignedValue = 5;
    EXPECT_FALSE(zorvan_core_str_to_f64(text, &real)) << '"' << text << '"';
    EXPECT_FALSE(zorvan_core_str_to_i64(text, &signedValue)) << '"' << text << '"';
    EXPECT_FALSE(zorvan_core_str_to_u64(text, &unsignedValue)) << '"' << text << '"';
    EXPECT_EQ(real, -1.25);
    EXPECT_EQ(signedValue, -5);
    EXPECT_EQ(unsignedValue, 5u);
  }
  double real = 0;
  // A null text or a null result pointer counts as a failure and returns false.
  EXPECT_FALSE(zorvan_core_str_to_f64(nullptr, &real));
  EXPECT_FALSE(zorvan_core_str_to_f64("1", nullptr));
}

// The fraction is cut off first, then a negative value wraps: "-1.5" becomes -1 and then
// UINT64_MAX, while "-0.5" becomes 0. "16777215Ti" is 2^64 - 2^40 and still fits; one more Ti
// makes 2^64 and gives outOfRange.
TEST(StrToNum, UnsignedConversion) {
  const struct {
    const char* text;
    uint64_t value;
  } cases[] = {
    {"16Mi", 16777216},
    {"16Ti", 17592186044416},
    {"16777215Ti", 0xFFFFFF0000000000},
    {"16777216Ti", outOfRange},
    {"-1", UINT64_MAX},
    {"-1.5", UINT64_MAX},
    {"-0.5", 0},
    {"1.9", 1},
    {"0", 0},
    {"18446744073709549568", 18446744073709549568u},  // the largest double below 2^64
    {"18446744073709551615", outOfRange},             // rounds to 2^64
    {"-9223372036854775807", outOfRange},             // rounds to -2^63
    {"-9223372036854774784", uint64_t(-9223372036854774784)},
    {"1/0", outOfRange},
    {"-1/0", outOfRange},
    {"0/0", outOfRange},
  };
  for (const auto& c : cases) {
    uint64_t value = 12345;
    EXPECT_TRUE(zorvan_core_str_to_u64(c.text, &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// Values pass through double, so 2^53 + 1 comes back as 2^53. The largest double below 2^63 is
// 2^63 - 1024, which is the last positive value that converts. For -2^63 the result INT64_MIN is
// the true value, not a sign of overflow.
TEST(StrToNum, SignedConversion) {
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {
    {"2.9", 2},
    {"-2.9", -2},
    {"-1", -1},
    {"4k7", 4700},
    {"9007199254740993", 9007199254740992},  // evaluated in double
    {"1e19", INT64_MIN},
    {"9223372036854775807", INT64_MIN},  // rounds to 2^63
    {"9223372036854774784", 9223372036854774784},
    {"-9223372036854775808", INT64_MIN},
    {"-1e19", INT64_MIN},
    {"1/0", INT64_MIN},
    {"0/0", INT64_MIN},
  };
  for (const auto& c : cases) {
    int64_t value = 12345;
    EXPECT_TRUE(zorvan_core_str_to_i64(c.text, &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// "12Ki" stays an integer, but 16777216 times 2^40 no longer fits in 64 bits and becomes a real.
// In "3da" no digit follows, so only the d counts as a suffix and the a is left as a character. A
// number with an exponent takes no suffix, and too many digits saturate at UINT64_MAX.
TEST(StrToNum, TokensOfTheSuffixForms) {
  using Kind = Token::Kind;
  const struct {
    const char* text;
    std::vector<Token> tokens;
  } cases[] = {
    {"12Ki", {{Kind::integer, 12288}}},
    {"16777216Ti", {{Kind::real, 0, 18446744073709551616.0}}},
    {"3da", {{Kind::real, 0, 3 * 0.1}, {Kind::character, 0, 0, 'a'}}},
    {"1.5Mi", {{Kind::real, 0, 1.5e6}, {Kind::character, 0, 0, 'i'}}},
    {"12K", {{Kind::integer, 12}, {Kind::character, 0, 0, 'K'}}},
    {"1e5k", {{Kind::real, 0, 1e5}, {Kind::character, 0, 0, 'k'}}},
    {" 7\n", {{Kind::integer, 7}, {Kind::endOfLine}}},
    {"18446744073709551616", {{Kind::integer, UINT64_MAX}}},
  };
  for (const auto& c : cases) {
    Scanner scanner(c.text);
    // All four fields are compared. Those left out of the table must hold their default values, so
    // a token may not carry leftovers from an earlier one.
    for (const Token& expected : c.tokens) {
      const Token token = scanner.next();
      EXPECT_EQ(token.kind, expected.kind) << c.text;
      EXPECT_EQ(token.integer, expected.integer) << c.text;
      EXPECT_EQ(token.real, expected.real) << c.text;
      EXPECT_EQ(token.character, expected.character) << c.text;
    }
    EXPECT_EQ(scanner.next().kind, Kind::endOfFile) << c.text;
    // Asked a second time, the scanner must keep answering endOfFile.
    EXPECT_EQ(scanner.next().kind, Kind::endOfFile) << c.text;
  }
}

TEST(StrToNum, VeryLongExpressionsNeedNoDeepStack) {
  // Trees 100,000 levels deep: left-deep sums, right-deep powers and chains
  // of negations.
  constexpr int n = 100000;
  std::string sum = "1";
  std::string power = "1";
  std::string negations;
  for (int i = 0; i < n; ++i) {
    sum += "+1";
    power += "^1";
    negations += "-(";
  }
  negations += "3" + std::string(n, ')');
  EXPECT_EQ(f64(sum.c_str()), n + 1);
  EXPECT_EQ(f64(power.c_str()), 1);
  // The result is 3 only because n is even; an odd number of negations would give -3.
  EXPECT_EQ(f64(negations.c_str()), 3);
  // The trailing plus puts the error at the very end, after the long sum has been read.
  sum += "+";
  double value = 0;
  EXPECT_FALSE(zorvan_core_str_to_f64(sum.c_str(), &value)) << "the trees built before the error are freed";
}

TEST(StrToNum, TreesPrintWithTheirLabels) {
  // Each node takes ownership of its operands. The tree is 1.5 + -(2^3), which is 1.5 - 8 = -6.5.
  auto tree = std::make_unique<CNAdd>(std::make_unique<CNConstant>(1.5),
                                      std::make_unique<CNNegate>(std::make_unique<CNPower>(
                                          std::make_unique<CNConstant>(2), std::make_unique<CNConstant>(3))));
  std::ostringstream out;
  // The second argument is the starting depth. Each level adds two spaces, so the root is indented
  // by two here and its operands by four.
  tree->print(out, 1);
  EXPECT_EQ(out.str(), "  + add\n    1.5\n    - negate\n      ^ power\n        2\n        3\n");
  EXPECT_EQ(tree->evaluate(), -6.5);
  std::ostringstream labels;
  CNSubtract(std::make_unique<CNConstant>(1), std::make_unique<CNConstant>(2)).print(labels, 0);
  CNMultiply(std::make_unique<CNConstant>(1), std::make_unique<CNConstant>(2)).print(labels, 0);
  CNDivide(std::make_unique<CNConstant>(1), std::make_unique<CNConstant>(2)).print(labels, 0);
  CNModulo(std::make_unique<CNConstant>(1), std::make_unique<CNConstant>(2)).print(labels, 0);
  EXPECT_EQ(labels.str(), "- subtract\n  1\n  2\n* multiply\n  1\n  2\n/ divide\n  1\n  2\n% modulo\n  1\n  2\n");
}

TEST(StrToNum, CallsOnSeveralThreadsAreIndependent) {
  std::vector<std::thread> threads;
  // Raised by all the threads, hence atomic. The check waits until they are joined.
  std::atomic<int> wrong = 0;
  // t is captured by value because the loop goes on changing it while the threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each text has its own expected value: t = 2 and i = 13 give "2k3+13", which is 2000 +
        // 300 + 13 = 2313. State shared between calls would mix these up.
        const std::string text = std::to_string(t) + "k" + std::to_string(i % 10) + "+" + std::to_string(i);
        double value = 0;
        if (!zorvan_core_str_to_f64(text.c_str(), &value) || value != t * 1000 + (i % 10) * 100 + i)
          ++wrong;
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, 0);
}
