// The comparison every setter uses and the status it leaves behind.

#include "core/status.h"
#include "devices/set_value_status.h"
#include "hw/settings_test_values.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

struct EqualCase {
  double a;
  double b;
  bool equal;
};

// The tolerance is one epsilon relative to the larger value, with a floor for tiny ones. Against
// 1.0 a difference of 2.22e-16 just fits, while 4.44e-16 is twice the tolerance and fails.
// Infinities match only with the same sign, and NaN matches nothing, not even itself.
TEST(IsEqualApprox, Table) {
  const EqualCase cases[] = {
      {1e-13, -5e-13, true},   // both below the floor, whatever their ratio
      {1e-12, 0, false},       // 1e-12 itself is not below it
      {0, -0.0, true},
      {1.0, 1.0 + 2.220446049250313e-16, true},  // one step apart
      {1.0, 1.0 + 4.440892098500626e-16, false},
      {1.0, std::nextafter(1.0, 0.0), true},
      {kInf, kInf, true},
      {-kInf, -kInf, true},
      {kInf, -kInf, false},
      {kInf, 1e308, false},
      {1e308, kInf, false},
      {kNaN, kNaN, false},
      {kNaN, 1, false},
      {1, kNaN, false},
      {1e308, -1e308, false},  // the difference overflows
      {2.5, 2, false},
  };
  for (const EqualCase& c : cases) {
    EXPECT_EQ(is_equal_approx(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(is_equal_approx(c.b, c.a), c.equal) << c.b << " " << c.a;
  }
}

// Each magnitude is taken with both signs and paired with the doubles one and two steps away on
// either side, where the verdict turns. The fixed seed keeps the random magnitudes the same from
// run to run.
TEST(IsEqualApprox, AgreesWithPythonAcrossMagnitudesAndNeighbours) {
  // Python's verdict for every pair, by the same steps and math.isclose;
  // doubles travel as hex so nothing is rounded on the way.
  const std::string pairs = runPython(R"(
import math, random
random.seed(4120)
def equal(a, b):
    if math.isnan(a) or math.isnan(b): return False
    if math.isinf(a): return math.isinf(b) and math.copysign(1, a) == math.copysign(1, b)
    if math.isinf(b): return False
    if abs(a) < 1e-12 and abs(b) < 1e-12: return True
    return math.isclose(a, b, rel_tol=2.220446049250313e-16, abs_tol=0)
def steps(x, n, toward):
    for _ in range(n): x = math.nextafter(x, toward)
    return x
magnitudes = [0.0, 5e-324, 2.2250738585072014e-308, 1e-300, 1e-13, 9.99e-13, 1e-12,
              1.0000000000000002e-12, 1e-9, 1e-6, 0.1, 0.5, 1.0, 1.5, 2.0, 3.0, 10.0,
              1e6, 4503599627370496.0, 9007199254740992.0, 1e300, 1.7976931348623157e308,
              math.inf, math.nan]
magnitudes += [10 ** random.uniform(-15, 300) for _ in range(150)]
for m in magnitudes:
    for a in (m, -m):
        others = [a, -a, 0.0, a * 2, a / 2]
        others += [steps(a, n, t) for n in (1, 2) for t in (math.inf, -math.inf)]
        for b in others:
            print(a.hex(), b.hex(), int(equal(a, b)))
)");
  std::istringstream lines(pairs);
  std::string a;
  std::string b;
  int expected = 0;
  size_t count = 0;
  while (lines >> a >> b >> expected) {
    // The numbers are read as words and left to strtod, which accepts Python's hex form as well as
    // inf and nan.
    const double x = std::strtod(a.c_str(), nullptr);
    const double y = std::strtod(b.c_str(), nullptr);
    EXPECT_EQ(is_equal_approx(x, y), expected != 0) << a << " " << b;
    ++count;
  }
  // The script prints 174 magnitudes times 2 signs times 9 partners, which is 3132 lines. Without
  // this bound, empty output or a line that stops the parsing would let the test pass with few or
  // no comparisons.
  EXPECT_GT(count, 3000u);
}

struct StatusCase {
  const char* name;
  double actual;
  double requested;
  double min;
  double max;
  StatusCode status;  // SUCCESS: nothing written
};

// A request outside the limits whose actual value lies inside is clipped, even when the two count
// as equal: 0.9999999999999999 landing on 1.0 is one step away and still clipped. In the other
// cases only a difference matters, and it gives modified. At 2.5 a step is 4.44e-16, within the
// tolerance of about 5.55e-16, and two steps exceed it.
TEST(SetValueStatus, Table) {
  constexpr StatusCode kKept = ZORVAN_HW_STATUS_SUCCESS;
  constexpr StatusCode kClipped = ZORVAN_HW_STATUS_VALUE_CLIPPED;
  constexpr StatusCode kModified = ZORVAN_HW_STATUS_VALUE_MODIFIED;
  const StatusCase cases[] = {
      {"ClampedToTheLimit", 4, 5, 1, 4, kClipped},
      {"NotClampedOutsideAndEqual", 5, 5, 1, 4, kKept},
      {"RoundedInside", 2, 2.5, 1, 4, kModified},
      {"TakenAsAsked", 2.5, 2.5, 1, 4, kKept},
      {"OneStepAwayInside", std::nextafter(2.5, 3.0), 2.5, 1, 4, kKept},
      {"TwoStepsAwayInside", std::nextafter(std::nextafter(2.5, 3.0), 3.0), 2.5, 1, 4, kModified},
      {"AHairBelowTheMinimumIsClipped", 1.0, 0.9999999999999999, 1, 4, kClipped},
      {"OutsideAndMovedOutside", 6, 5, 1, 4, kModified},
      {"NaNRequestLandingInside", 2, kNaN, 1, 4, kClipped},
      {"NaNRequestLandingOutside", kNaN, kNaN, 1, 4, kModified},
      {"NaNReadBack", kNaN, 2, 1, 4, kModified},
      // A NaN bound puts request and value outside: only a change is told.
      {"NaNBoundAndNoChange", 2, 2, kNaN, 4, kKept},
      {"NaNBoundAndAChange", 3, 2, 1, kNaN, kModified},
      {"InfiniteRequestClamped", 4, kInf, 1, 4, kClipped},
      {"OnTheLimits", 1, 1, 1, 4, kKept},
      {"TinyValuesCountAsEqual", 1e-13, 5e-13, 0, 1, kKept},
  };
  for (const StatusCase& c : cases) {
    // An unchanged value writes no status, so without this reset the second row would still read
    // the clipped status of the first.
    set_status(ZORVAN_HW_STATUS_SUCCESS);
    set_value_status(c.actual, c.requested, c.min, c.max);
    EXPECT_EQ(get_status(), c.status) << c.name;
  }
}

// The table starts from success and so cannot tell writing success from writing nothing. Starting
// from an error code shows the difference.
TEST(SetValueStatus, LeavesAnEarlierStatusWhenNothingChanged) {
  set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
  set_value_status(2, 2, 1, 4);
  EXPECT_EQ(get_status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

}  // namespace
