// Second-order-section filtering against scipy's sosfilt on the same rows in
// long double, initial conditions against sosfilt_zi, and block splitting
// that must not change a single bit.
#include "filter_oracle.h"
#include "spectral/sos_filter.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace Zorvan::Test;
using Zorvan::M::def::FitlerIIRSOS;

// The generator is built anew with a fixed seed on each call, so noise(64) holds the same values
// as the first 64 of noise(1000). The 0.5 offset moves the samples to about -0.5 to 1.5, which
// gives them a mean away from zero, so the response to a constant level takes part in the
// comparison too.
std::vector<double> noise(size_t n) {
  std::mt19937 generator(20261214);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x)
    v = uniform(generator) + 0.5;
  return x;
}

// Samples are widened to double before subtracting, so float output is measured against the double
// reference without rounding the reference. The reference must be at least as long as ours; empty
// output gives 0.
template <typename T>
double largestDifference(const std::vector<T>& ours, const std::vector<double>& reference) {
  double worst = 0;
  for (size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::abs(static_cast<double>(ours[i]) - reference[i]));
  return worst;
}

// Order 5 has to stay in this selection: BlocksGiveTheSameBits skips the other orders and would
// otherwise compare nothing.
std::vector<DesignRequest> filteredDesigns() {
  std::vector<DesignRequest> designs;
  for (const auto& d : allDesigns())
    if (d.order == 1 || d.order == 2 || d.order == 5 || d.order == 10)
      designs.push_back(d);
  return designs;
}

// Results of the whole table, computed once per program.
struct ReferenceFiltering {
  std::vector<double> reference;  // sosfilt in long double
  double scipy64 = 0;             // scipy's float64 error against it
  double scipy32 = 0;             // scipy's float32 error against it
  std::vector<double> settled;    // sosfilt from sosfilt_zi * x[0], float64
  std::vector<double> zi;         // sosfilt_zi, row by row
};

// The tests share one set of designs, input and reference results. They are static because
// GoogleTest creates a new fixture object for each test, while the oracle should run once for the
// suite.
class SosFilter : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    designs = new std::vector<DesignRequest>(filteredDesigns());
    input = new std::vector<double>(noise(1000));
    ScipyOracle oracle;
    // The assignment expression binds X for the later expressions, and the empty slice keeps the
    // samples out of the result. It still takes up result 0, so it must be added first.
    oracle.add("[X := " + pyArray(*input) + "][0:0]");
    for (const auto& d : *designs) {
      const State state = design(d);
      const std::string rows = pyRows(sosOf(state.get()));
      // The inner lambda's argument is the long double output rounded to float64, and it becomes
      // r. The tuple then holds r, the largest float64 error, the largest float32 error with both
      // rows and input narrowed, the steady-start output and the initial conditions. The unpacking
      // after the run depends on this order.
      oracle.add("(lambda s: (lambda r: (r, np.max(np.abs(signal.sosfilt(s, X) - r)), "
                 "np.max(np.abs(signal.sosfilt(s.astype(np.float32), X.astype(np.float32))"
                 " - r)), signal.sosfilt(s, X, zi=signal.sosfilt_zi(s) * X[0])[0], "
                 "signal.sosfilt_zi(s)))(np.asarray(signal.sosfilt(s.astype(np.longdouble), "
                 "X.astype(np.longdouble)), dtype=float)))(" +
                 rows + ")");
    }
    oracle.run();
    expected = new std::vector<ReferenceFiltering>;
    for (size_t i = 0; i < designs->size(); ++i) {
      // Design i is result i + 1, because the expression that binds X came first. The two errors
      // are scalars and are read as element 0.
      const auto& r = oracle.result(i + 1);
      expected->push_back({r[0], r[1][0], r[2][0], r[3], r[4]});
    }
  }
  static void TearDownTestSuite() {
    delete designs;
    delete input;
    delete expected;
  }

  static std::vector<DesignRequest>* designs;
  static std::vector<double>* input;
  static std::vector<ReferenceFiltering>* expected;
};

std::vector<DesignRequest>* SosFilter::designs = nullptr;
std::vector<double>* SosFilter::input = nullptr;
std::vector<ReferenceFiltering>* SosFilter::expected = nullptr;

TEST_F(SosFilter, DoubleAndFloatAgainstLongDoubleReference) {
  for (size_t i = 0; i < designs->size(); ++i) {
    SCOPED_TRACE((*designs)[i].name());
    const ReferenceFiltering& e = (*expected)[i];
    const double scale = largestMagnitude(e.reference);

    // Each precision gets its own new state, so neither run begins with a delay line left by the
    // other.
    const State f64 = design((*designs)[i]);
    std::vector<double> y(input->size());
    ASSERT_EQ(zorvan_m_filter_execute_f64(input->data(), y.data(), y.size(), f64.get()), 0);
    // The bound grows with the output, but gives way to scipy's own rounding error where that is
    // larger. With a scale of 2 and a scipy error of 1e-13 the limit is 2e-11; with an error of
    // 1e-9 it is 1e-8.
    EXPECT_LE(largestDifference(y, e.reference), std::max(1e-11 * scale, 10 * e.scipy64));

    const State f32 = design((*designs)[i]);
    std::vector<float> x32(input->begin(), input->end());
    std::vector<float> y32(x32.size());
    ASSERT_EQ(zorvan_m_filter_execute_f32(x32.data(), y32.data(), y32.size(), f32.get()), 0);
    EXPECT_LE(largestDifference(y32, e.reference), std::max(1e-5 * scale, 10 * e.scipy32));
  }
}

TEST_F(SosFilter, SteadyStartAgainstSosfiltZi) {
  for (size_t i = 0; i < designs->size(); ++i) {
    SCOPED_TRACE((*designs)[i].name());
    const ReferenceFiltering& e = (*expected)[i];
    const State state = design((*designs)[i]);
    const auto zi = Zorvan::M::sosInitialConditions(sosOf(state.get()));
    // Two values per section are expected, and the loop below relies on it: k = 5 reads section 2,
    // value 1.
    ASSERT_EQ(2 * zi.size(), e.zi.size());
    const double ziScale = std::max(1.0, largestMagnitude(e.zi));
    for (size_t k = 0; k < e.zi.size(); ++k)
      EXPECT_NEAR(zi[k / 2][k % 2], e.zi[k], 1e-12 * ziScale);

    // Argument 1 asks for a steady start, which takes its level from the first sample of the next
    // block. That corresponds to the sosfilt_zi * X[0] start of the reference.
    zorvan_m_filter_reset_delay_line(state.get(), 1);
    std::vector<double> y(input->size());
    ASSERT_EQ(zorvan_m_filter_execute_f64(input->data(), y.data(), y.size(), state.get()), 0);
    // Narrow or high-order cascades amplify rounding whoever computes them:
    // scipy's own double-precision error on the noise measures by how much.
    EXPECT_LE(largestDifference(y, e.settled),
              std::max(1e-12 * std::max(1.0, largestMagnitude(e.settled)), 10 * e.scipy64));
  }
}

// Filters a copy of the input in place, with one state carried through the calls, so history has
// to survive each block boundary. The last block may be shorter: 1000 samples in blocks of 989
// become 989 and 11.
template <typename T>
std::vector<T> filterInBlocks(const DesignRequest& d, const std::vector<double>& input,
                              size_t block) {
  const State state = design(d);
  std::vector<T> data(input.begin(), input.end());
  for (size_t at = 0; at < data.size(); at += block) {
    const size_t n = std::min(block, data.size() - at);
    int32_t status;
    // The branch is chosen at compile time, because the pointers would not fit the entry point of
    // the other precision.
    if constexpr (sizeof(T) == 8)
      status = zorvan_m_filter_execute_f64(&data[at], &data[at], n, state.get());
    else
      status = zorvan_m_filter_execute_f32(&data[at], &data[at], n, state.get());
    EXPECT_EQ(status, 0);
  }
  return data;
}

TEST_F(SosFilter, BlocksGiveTheSameBits) {
  for (const auto& d : *designs) {
    if (d.order != 5)
      continue;
    SCOPED_TRACE(d.name());
    const auto whole = filterInBlocks<double>(d, *input, 1000);
    const auto whole32 = filterInBlocks<float>(d, *input, 1000);
    for (size_t block : {1, 10, 989}) {
      // Compared without a tolerance: a sample rounded differently near a block boundary is
      // already a failure.
      EXPECT_EQ(filterInBlocks<double>(d, *input, block), whole) << block;
      EXPECT_EQ(filterInBlocks<float>(d, *input, block), whole32) << block;
    }
  }
}

TEST(SosFilterEdges, SmallCascades) {
  std::vector<double> x{2, -1, 3.5};
  std::vector<double> y(3);
  FitlerIIRSOS<double> passThrough({{1, 0, 0, 1, 0, 0}});
  passThrough.execute(x.data(), y.data(), 3);
  EXPECT_EQ(y, x);

  // A cascade with no sections copies its input, and a request for a steady start must not change
  // that.
  FitlerIIRSOS<double> none({});
  none.execute(x.data(), y.data(), 3);
  EXPECT_EQ(y, x);
  none.resetDelayLine(true);
  none.execute(x.data(), y.data(), 3);
  EXPECT_EQ(y, x);

  const std::vector<double> twos{2, 2, 2};
  // The output is half the current sample plus half the previous one. From a cleared delay line,
  // input 2, 2, 2 gives 1, 2, 2.
  FitlerIIRSOS<double> average({{0.5, 0.5, 0, 1, 0, 0}});
  average.execute(twos.data(), y.data(), 3);
  EXPECT_EQ(y, (std::vector<double>{1, 2, 2}));

  FitlerIIRSOS<float> averageFloat({{0.5, 0.5, 0, 1, 0, 0}});
  averageFloat.resetDelayLine(true);
  // An empty block keeps the request for the next one.
  averageFloat.execute(nullptr, nullptr, 0);
  EXPECT_TRUE(averageFloat.initialisePending);
  std::vector<float> in{2, 2, 2}, out(3);
  // The pending request fills the delay line as if the input had always been 2, so the first
  // output is already 2 instead of 1.
  averageFloat.execute(in.data(), out.data(), 3);
  EXPECT_EQ(out, (std::vector<float>{2, 2, 2}));
  EXPECT_FALSE(averageFloat.initialisePending);

  // A request with a delay line in use leaves it until the next block
  // overwrites it; a clear acts at once and leaves a pending request alone.
  FitlerIIRSOS<double> busy({{0.5, 0.5, 0, 1, 0, 0}});
  const std::vector<double> four{4};
  busy.execute(four.data(), y.data(), 1);
  busy.resetDelayLine(true);
  // The sample 4 left 0.5 * 4 = 2 for the next output.
  EXPECT_EQ(busy.delayLine[0], 2.0);
  busy.resetDelayLine(false);
  EXPECT_EQ(busy.delayLine[0], 0.0);
  EXPECT_TRUE(busy.initialisePending);
  busy.execute(twos.data(), y.data(), 3);
  EXPECT_EQ(y, (std::vector<double>{2, 2, 2}));
}

TEST(SosFilterEdges, InitialConditions) {
  // A row needs six coefficients, and a zero a0 is refused as well, since the section cannot be
  // normalised by it.
  EXPECT_THROW(Zorvan::M::sosInitialConditions({{1, 0, 0, 1, 0}}), std::invalid_argument);
  EXPECT_THROW(Zorvan::M::tfInitialConditions({1}, {0, 0}), std::invalid_argument);
  EXPECT_THROW(FitlerIIRSOS<double>({{1, 0, 0, 0, 0, 0}}), std::invalid_argument);
  // Dividing by the leading 2 gives 1, 2, 3; the first row holds the negated tail -2, -3, and the
  // 1 below it shifts the state.
  const auto c = Zorvan::M::companionMatrix({2, 4, 6});
  ASSERT_EQ(c.rows(), 2);
  EXPECT_EQ(c(0, 0), -2.0);
  EXPECT_EQ(c(0, 1), -3.0);
  EXPECT_EQ(c(1, 0), 1.0);
  EXPECT_EQ(c(1, 1), 0.0);
}

// Argument 0 clears the history, so the second run must repeat the first exactly. Without the
// reset it would start from what the first 64 samples left behind.
TEST(SosFilterEdges, ResetClearsTheDelayLineThroughTheState) {
  const State state = design({0, 0, 3, 1000, 50, 0, 0});
  std::vector<double> x = noise(64), first(64), again(64);
  ASSERT_EQ(zorvan_m_filter_execute_f64(x.data(), first.data(), 64, state.get()), 0);
  zorvan_m_filter_reset_delay_line(state.get(), 0);
  ASSERT_EQ(zorvan_m_filter_execute_f64(x.data(), again.data(), 64, state.get()), 0);
  EXPECT_EQ(first, again);
}

}  // namespace
