// Frequency responses: the grids, both exports against scipy's freqz and
// freqz_zpk, their agreement with each other, and results independent of the
// number of pool threads.
#include "filter_oracle.h"
#include "parallel_for.h"
#include "spectral/filter_state.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using namespace Zorvan::Test;

using std::numbers::pi;
// Spacing of doubles at 1, the unit for the rounding allowance in the scipy comparison.
constexpr double eps = std::numeric_limits<double>::epsilon();

struct Response {
  std::vector<double> freq;
  std::vector<Complex> h;
};

Response freqz(zorvan_m_filter_state* state, uint64_t n, bool whole, bool includeEnd,
               bool logScale, double fs) {
  Response r{std::vector<double>(n), {}};
  // Each response value is stored as a real and an imaginary part, so n points need 2n doubles.
  std::vector<double> h(2 * n);
  EXPECT_EQ(zorvan_m_filter_iir_freqz(state, n, whole, includeEnd, logScale, r.freq.data(), fs,
                                      h.data()),
            0);
  r.h = complexPairs(h);
  return r;
}

Response freqzZpk(zorvan_m_filter_state* state, uint64_t n, bool whole, bool logScale, double fs) {
  Response r{std::vector<double>(n), {}};
  std::vector<double> h(2 * n);
  EXPECT_EQ(zorvan_m_filter_iir_freqz_zpk(state, n, whole, logScale, r.freq.data(), h.data(), fs),
            0);
  r.h = complexPairs(h);
  return r;
}

// Converts Hz to radians per sample, the unit worN takes when no sampling rate is passed: 250 Hz
// at 1000 Hz becomes pi / 2.
std::vector<double> angular(const std::vector<double>& freq, double fs) {
  std::vector<double> w;
  for (double f : freq)
    w.push_back(f * 2 * pi / fs);
  return w;
}

class FrequencyResponse : public ::testing::Test {
protected:
  void SetUp() override { zorvan_m_init(); }
  void TearDown() override {
    // Drops a thread count forced by a test so that it does not carry over to the next one, and
    // does so before the library is released.
    Zorvan::Tp::setConcurrencyForTesting(0);
    zorvan_m_fini();
  }
};

TEST_F(FrequencyResponse, Grids) {
  const State state = design({0, 0, 2, 1000, 100, 0, 0});
  struct Case {
    uint64_t n;
    bool whole, includeEnd, logScale;
    std::vector<double> hz;
  };
  // Without the end the step is 500 / n, so 4 points are 125 Hz apart; with it the step is 500 /
  // (n - 1), so 5 points give the same 125 Hz and reach 500. On the whole circle the end flag
  // changes nothing and 4 points are 250 Hz apart. Logarithmic grids run from 1 Hz to 500 Hz by a
  // constant ratio, which puts the middle of three points at sqrt(500), about 22.36.
  const Case cases[] = {
      {4, false, false, false, {0, 125, 250, 375}},
      {5, false, true, false, {0, 125, 250, 375, 500}},
      {4, true, true, false, {0, 250, 500, 750}},
      {4, true, false, false, {0, 250, 500, 750}},
      {1, false, true, false, {0}},
      {1, false, false, false, {0}},
      {3, false, true, true, {1, std::sqrt(500.0), 500}},
      {1, false, true, true, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + (c.whole ? " whole" : "") + (c.includeEnd ? " end" : "") +
                 (c.logScale ? " log" : ""));
    const Response r = freqz(state.get(), c.n, c.whole, c.includeEnd, c.logScale, 1000);
    // The tolerance scales with the last frequency. For the single point at 0 Hz it becomes zero,
    // so that point has to be exact.
    for (size_t i = 0; i < c.n; ++i)
      EXPECT_NEAR(r.freq[i], c.hz[i], 1e-12 * c.hz.back());
  }
  // The logarithmic ends are exact.
  const Response log = freqz(state.get(), 3, false, true, true, 1000);
  // Exact comparison needs the same roundings, so the expected value repeats the conversion to
  // radians and back instead of being written as 1.
  EXPECT_EQ(log.freq[0], (2 * pi / 1000) * 1000 / (2 * pi));
  EXPECT_EQ(log.freq[2], pi * 1000 / (2 * pi));

  const Response zpkGrid = freqzZpk(state.get(), 4, true, false, 1000);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(zpkGrid.freq[i], 250.0 * i, 1e-12);
  const Response zpkLog = freqzZpk(state.get(), 2, false, true, 1000);
  EXPECT_NEAR(zpkLog.freq[0], 1, 1e-12);
  // This export leaves the end out, so two points have the ratio sqrt(500 / 1) and the second lies
  // at about 22.36 Hz, not at 500.
  EXPECT_NEAR(zpkLog.freq[1], std::sqrt(500.0), 1e-9);
}

TEST_F(FrequencyResponse, NothingIsWrittenForNoPointsOrNoForm) {
  const State state = design({0, 0, 2, 1000, 100, 0, 0});
  // -7 marks both buffers so that any write, including one made before a failure is returned,
  // shows up.
  double freq[2] = {-7, -7};
  double h[4] = {-7, -7, -7, -7};
  EXPECT_EQ(zorvan_m_filter_iir_freqz(state.get(), 0, 0, 0, 0, freq, 1000, h), 0);
  EXPECT_EQ(zorvan_m_filter_iir_freqz_zpk(state.get(), 0, 0, 0, freq, h, 1000), 0);
  State empty(new zorvan_m_filter_state);
  EXPECT_EQ(zorvan_m_filter_iir_freqz(empty.get(), 2, 0, 0, 0, freq, 1000, h), -1);
  EXPECT_EQ(zorvan_m_filter_iir_freqz_zpk(empty.get(), 2, 0, 0, freq, h, 1000), -1);
  for (double v : freq)
    EXPECT_EQ(v, -7);
  for (double v : h)
    EXPECT_EQ(v, -7);
}

TEST_F(FrequencyResponse, NotchFromBothExports) {
  zorvan_m_filter_state* raw = nullptr;
  ASSERT_EQ(zorvan_m_filter_iir_notch(&raw, 1000, 50, 5), 0);
  const State state(raw);
  // 21 points up to 500 Hz: 25 Hz apart, so 0 and 50 Hz are on the grid.
  const Response tf = freqz(state.get(), 21, false, true, false, 1000);
  // 40 points on the whole circle are also 1000 / 40 = 25 Hz apart, so index 2 is 50 Hz in both
  // responses.
  const Response zpk = freqzZpk(state.get(), 40, true, false, 1000);
  EXPECT_NEAR(tf.freq[2], 50, 1e-12);
  EXPECT_NEAR(zpk.freq[2], 50, 1e-12);
  EXPECT_LT(std::abs(tf.h[2]), 1e-12);
  EXPECT_LT(std::abs(zpk.h[2]), 1e-12);
  EXPECT_NEAR(std::abs(tf.h[0]), 1, 1e-12);
  EXPECT_NEAR(std::abs(zpk.h[0]), 1, 1e-12);
}

// Each design on a linear and a logarithmic grid: the zeros-and-poles
// export against freqz_zpk of its own zeros and poles, the transfer-function
// export against freqz of its own b and a, allowing for the conditioning of
// a high-order polynomial near its poles, and the two against each other.
TEST_F(FrequencyResponse, DesignsAgainstScipy) {
  const auto designs = allDesigns();
  ScipyOracle oracle;
  struct Computed {
    Response tf, zpk;
    Tf coefficients;
  };
  std::vector<Computed> computed;
  for (const auto& d : designs) {
    const State state = design(d);
    // Odd orders use the logarithmic grid and even orders the linear one, so each kind and band
    // meets both.
    const bool logScale = d.order % 2 == 1;
    Computed c{freqz(state.get(), 256, false, false, logScale, d.fs),
               freqzZpk(state.get(), 256, false, logScale, d.fs), tfOf(state.get())};
    const Zpk zpk = zpkOf(state.get());
    // scipy gets the library's own coefficients, roots and frequencies, so only the evaluation of
    // the response is compared here, not the design. The tuple order makes result(i)[0] the
    // transfer function and [1] the zeros and poles.
    oracle.add("(C(signal.freqz(" + pyArray(c.coefficients.b) + ", " +
               pyArray(c.coefficients.a) + ", worN=" + pyArray(angular(c.tf.freq, d.fs)) +
               ")[1]), C(signal.freqz_zpk(" + pyComplexArray(zpk.zeros) + ", " +
               pyComplexArray(zpk.poles) + ", " + pyFloat(zpk.gain) +
               ", worN=" + pyArray(angular(c.zpk.freq, d.fs)) + ")[1]))");
    computed.push_back(std::move(c));
  }
  // Runs once after all requests are queued, so request i belongs to designs[i] and computed[i].
  oracle.run();
  for (size_t i = 0; i < designs.size(); ++i) {
    SCOPED_TRACE(designs[i].name());
    const Computed& c = computed[i];
    const auto fromTf = complexPairs(oracle.result(i)[0]);
    const auto fromZpk = complexPairs(oracle.result(i)[1]);
    const double scale = largestMagnitude(fromZpk);
    const auto& [b, a] = c.coefficients;
    double worstTf = 0, worstZpk = 0, worstBetween = 0;
    for (size_t k = 0; k < fromTf.size(); ++k) {
      const double w = c.tf.freq[k] * 2 * pi / designs[i].fs;
      double sumB = 0, sumA = 0;
      Complex numerator = 0, denominator = 0;
      for (size_t m = 0; m < b.size(); ++m) {
        // Sums the polynomials directly at z = e^(iw), where the term of index m carries z to the
        // power -m.
        const Complex zm = std::polar(1.0, -w * static_cast<double>(m));
        sumB += std::abs(b[m]);
        sumA += std::abs(a[m]);
        numerator += b[m] * zm;
        denominator += a[m] * zm;
      }
      // Bounds how far rounding in the coefficients can move the quotient: the first term is for
      // the numerator, the second for the denominator. With b = {1, 0} and a = {1, -0.99} at 0 Hz
      // the denominator is 0.01, giving 1 / 0.01 + 1.99 / 0.0001 = 20000, an allowance of about
      // 4.4e-10.
      const double condition = sumB / std::abs(denominator) +
                               std::abs(numerator) * sumA / std::norm(denominator);
      // Only the error beyond the allowance counts. The maximum starts at 0, so points within it
      // add nothing.
      worstTf = std::max(worstTf, std::abs(c.tf.h[k] - fromTf[k]) - 100 * eps * condition);
      worstBetween =
          std::max(worstBetween, std::abs(c.tf.h[k] - c.zpk.h[k]) - 100 * eps * condition);
      // The product of root factors does not suffer from that conditioning, so it gets no
      // allowance.
      worstZpk = std::max(worstZpk, std::abs(c.zpk.h[k] - fromZpk[k]));
    }
    EXPECT_LE(worstTf, 1e-10 * std::max(scale, largestMagnitude(fromTf)));
    EXPECT_LE(worstZpk, 1e-10 * scale);
    // The grids are the same without an included end; the transfer function's
    // conditioning bounds how far its response may stray from the roots'.
    if (designs[i].order * (designs[i].band >= 2 ? 2 : 1) <= 16) {
      // Band-pass and band-stop double the degree, so they are compared up to order 8, while
      // low-pass and high-pass are compared at every order.
      EXPECT_LE(worstBetween, 1e-10 * std::max(1.0, scale));
    }
  }
}

TEST_F(FrequencyResponse, PoolThreadsDoNotChangeResults) {
  // 1001 points do not divide evenly among 8 threads, so the shares differ in size.
  const State state = design({2, 3, 7, 1000, 240, 260, 40});
  Zorvan::Tp::setConcurrencyForTesting(1);
  const Response one = freqz(state.get(), 1001, true, false, false, 1000);
  Zorvan::Tp::setConcurrencyForTesting(8);
  const Response eight = freqz(state.get(), 1001, true, false, false, 1000);
  // Equality is exact, without a tolerance: each point must be computed the same way wherever the
  // range is split.
  EXPECT_EQ(one.freq, eight.freq);
  EXPECT_EQ(one.h, eight.h);
}

}  // namespace
