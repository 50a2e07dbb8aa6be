// Filter design through the C interface against scipy.signal's designs, and
// every argument check: a failed design returns -1, leaves the caller's
// pointer alone and leaks nothing.
#include "filter_oracle.h"
#include "spectral/iir_design.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using namespace Zorvan::Test;

// Inside the unnamed namespace this constant hides the C library function of the same name, which
// <cmath> may also declare globally. Code moved out of the namespace would no longer find it
// without ambiguity.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The oracle collects one expression per design, evaluates them together in run(), and returns
// results by the index in which they were added. Both loops must therefore walk the designs in the
// same order.
TEST(IirDesign, ZerosPolesAndGainMatchScipy) {
  const auto designs = allDesigns();
  ScipyOracle oracle;
  for (const auto& d : designs) {
    // The lambda puts the gain into a list of its own, so that it arrives as expected[2][0] beside
    // the zeros and the poles.
    const std::string zpk = d.scipy("zpk");
    oracle.add("(lambda z, p, k: (C(z), C(p), [k]))(*" + zpk + ")");
  }
  oracle.run();
  for (size_t i = 0; i < designs.size(); ++i) {
    SCOPED_TRACE(designs[i].name());
    const State state = design(designs[i]);
    const Zpk ours = zpkOf(state.get());
    const auto& expected = oracle.result(i);
    EXPECT_LE(multisetError(ours.zeros, complexPairs(expected[0])), 1e-12);
    EXPECT_LE(multisetError(ours.poles, complexPairs(expected[1])), 1e-12);
    // The gain is compared relative to its size, because an absolute 1e-12 would accept any value
    // for a very small gain: for 1e-6 the tolerance is 1e-18.
    EXPECT_NEAR(ours.gain, expected[2][0], 1e-12 * std::abs(expected[2][0]));
  }
}

TEST(IirDesign, NotchAndPeakMatchScipy) {
  struct Case {
    double fs, f0, bandwidth;
  };
  const Case cases[] = {{1000, 50, 5}, {1000, 250, 100}, {48000, 1000, 30}, {1000, 499, 1},
                        {1000, 500, 10}, {8000, 10, 9}};
  ScipyOracle oracle;
  for (const Case& c : cases) {
    // scipy takes the quality factor where our functions take the bandwidth, so f0 / bandwidth is
    // passed: 50 Hz with a bandwidth of 5 gives 10.
    const std::string args =
        pyFloat(c.f0) + ", " + pyFloat(c.f0 / c.bandwidth) + ", fs=" + pyFloat(c.fs);
    oracle.add("signal.iirnotch(" + args + ")");
    oracle.add("signal.iirpeak(" + args + ")");
  }
  oracle.run();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    for (int peak = 0; peak < 2; ++peak) {
      SCOPED_TRACE(std::to_string(c.f0) + (peak ? " peak" : " notch"));
      zorvan_m_filter_state* raw = nullptr;
      ASSERT_EQ((peak ? zorvan_m_filter_iir_peak : zorvan_m_filter_iir_notch)(&raw, c.fs, c.f0,
                                                                              c.bandwidth),
                0);
      // Ownership passes to State only after the assertion, when the call is known to have filled
      // in the pointer.
      const State state(raw);
      const Tf tf = tfOf(state.get());
      // Each case added its notch first and its peak second, so case 2 has its notch at index 4
      // and its peak at index 5.
      const auto& expected = oracle.result(2 * i + peak);
      ASSERT_EQ(tf.b.size(), 3u);
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(tf.b[k], expected[0][k], 1e-14);
        EXPECT_NEAR(tf.a[k], expected[1][k], 1e-14);
      }
    }
  }
}

TEST(IirDesign, PrototypesAndTransformsGiveTheDocumentedShapes) {
  using Zorvan::M::designIirZpk;
  // Butterworth low-pass of order 2: two zeros at -1, unit gain at 0 Hz.
  const auto low = designIirZpk(0, 0, 2, 1000, 100, 0, std::nullopt, std::nullopt);
  ASSERT_EQ(low.zeros.size(), 2u);
  for (const auto& z : low.zeros)
    EXPECT_EQ(z, Complex(-1.0));
  // The response at 0 Hz is the transfer function at z = 1: the gain times the product of (1 -
  // zero), divided by the product of (1 - pole). The two zeros at -1 contribute a factor of 4.
  Complex dc = low.gain;
  for (const auto& z : low.zeros)
    dc *= 1.0 - z;
  for (const auto& p : low.poles) {
    EXPECT_LT(std::abs(p), 1.0);
    dc /= 1.0 - p;
  }
  EXPECT_NEAR(dc.real(), 1.0, 1e-14);

  const auto flat = Zorvan::M::chebyshev1Prototype(0, 3);
  EXPECT_TRUE(flat.poles.empty());
  // Order 0 has no poles, and its gain is the bottom of the ripple: 3 dB down is 10^(-3 / 20),
  // about 0.708.
  EXPECT_DOUBLE_EQ(flat.gain, std::pow(10.0, -0.15));

  // Type II of order 1 has no finite analog zero; the bilinear transform puts
  // its one zero at -1.
  EXPECT_TRUE(Zorvan::M::chebyshev2Prototype(1, 40).zeros.empty());
  const auto first = designIirZpk(2, 0, 1, 1000, 100, 0, std::nullopt, 40.0);
  ASSERT_EQ(first.zeros.size(), 1u);
  EXPECT_EQ(first.zeros[0], Complex(-1.0));

  // The band-pass transform doubles the order, so order 3 gives 6 poles. Of its 6 zeros, three
  // block 0 Hz at z = 1 and three block Nyquist at z = -1.
  const auto band = designIirZpk(0, 2, 3, 1000, 100, 300, std::nullopt, std::nullopt);
  EXPECT_EQ(band.poles.size(), 6u);
  int plusOne = 0, minusOne = 0;
  for (const auto& z : band.zeros) {
    plusOne += z == Complex(1.0);
    minusOne += z == Complex(-1.0);
  }
  EXPECT_EQ(plusOne, 3);
  EXPECT_EQ(minusOne, 3);

  // The first list is longer than the second, 2 against 1, so the relative degree would be
  // negative.
  EXPECT_THROW(Zorvan::M::relativeDegree({1.0, 2.0}, {1.0}), std::invalid_argument);
}

TEST(IirDesign, ErrorsAreTheEmptyInvalidArgument) {
  try {
    // The corner of 500 Hz is exactly Nyquist for a rate of 1000, which a low-pass must reject.
    Zorvan::M::designIirZpk(0, 0, 2, 1000, 500, 0, std::nullopt, std::nullopt);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

// The numbers of a request are the kind, the band type, the order, fs, f1, f2 and last the ripple
// for kind 1 or the attenuation for kind 2. Each entry is meant to break one check, which why
// names in the failure output.
struct Rejected {
  const char* why;
  DesignRequest request;
};

// Each check of the design, including the ones that keep degenerate filters
// out: a band whose corners are not in order, NaN anywhere, a ripple or an
// attenuation that is not a positive finite number.
const Rejected rejectedDesigns[] = {
    {"fs zero", {0, 0, 2, 0, 100, 0, 0}},
    {"fs negative", {0, 0, 2, -1000, 100, 0, 0}},
    {"f1 negative", {0, 0, 2, 1000, -100, 0, 0}},
    {"f2 negative on a low-pass", {0, 0, 2, 1000, 100, -1, 0}},
    {"f1 zero", {0, 0, 2, 1000, 0, 0, 0}},
    {"f1 at Nyquist", {0, 1, 2, 1000, 500, 0, 0}},
    {"f1 above Nyquist", {0, 0, 2, 1000, 600, 0, 0}},
    {"band-pass f2 at Nyquist", {0, 2, 2, 1000, 100, 500, 0}},
    {"band-stop f2 zero", {0, 3, 2, 1000, 100, 0, 0}},
    {"band-pass corners reversed", {0, 2, 4, 1000, 300, 100, 0}},
    {"band-stop corners reversed", {1, 3, 4, 1000, 300, 100, 1}},
    {"band-pass corners equal", {0, 2, 2, 1000, 200, 200, 0}},
    {"kind 3", {3, 0, 2, 1000, 100, 0, 0}},
    {"band type 4", {0, 4, 2, 1000, 100, 0, 0}},
    {"ripple negative", {1, 0, 2, 1000, 100, 0, -1}},
    {"ripple zero", {1, 0, 3, 1000, 100, 0, 0}},
    {"ripple NaN", {1, 0, 3, 1000, 100, 0, nan}},
    {"ripple infinite", {1, 0, 3, 1000, 100, 0, inf}},
    {"attenuation negative", {2, 0, 2, 1000, 100, 0, -40}},
    {"attenuation zero, odd", {2, 0, 3, 1000, 100, 0, 0}},
    {"attenuation zero, even", {2, 0, 4, 1000, 100, 0, 0}},
    {"attenuation infinite", {2, 1, 4, 1000, 100, 0, inf}},
    {"fs NaN", {0, 0, 2, nan, 100, 0, 0}},
    {"f1 NaN", {0, 0, 2, 1000, nan, 0, 0}},
    {"f2 NaN on a low-pass", {0, 0, 2, 1000, 100, nan, 0}},
    {"f2 NaN on a band-pass", {0, 2, 2, 1000, 100, nan, 0}},
    {"fs infinite", {0, 0, 2, inf, 100, 0, 0}},
};

TEST(IirDesign, RejectedRequestsLeaveTheCallersPointer) {
  for (const Rejected& r : rejectedDesigns) {
    SCOPED_TRACE(r.why);
    // The address is never dereferenced. It only has to differ from null and from a real state, so
    // that both clearing and replacing the pointer are noticed.
    auto* canary = reinterpret_cast<zorvan_m_filter_state*>(0x1234);
    zorvan_m_filter_state* state = canary;
    EXPECT_EQ(designStatus(r.request, &state), ZORVAN_M_STATUS_FAILED);
    EXPECT_EQ(state, canary);
  }
}

TEST(IirDesign, RejectedNotchesAndPeaks) {
  struct Case {
    const char* why;
    double fs, f0, bandwidth;
  };
  // Q = f0 / bandwidth must be finite and positive and the relative
  // bandwidth below 1, or the poles reach or leave the unit circle.
  const Case cases[] = {
      {"f0 above Nyquist", 1000, 600, 10},   {"f0 negative", 1000, -50, 5},
      {"f0 zero", 1000, 0, 5},               {"bandwidth zero", 1000, 50, 0},
      {"bandwidth negative", 1000, 50, -5},  {"bandwidth of Nyquist", 1000, 50, 500},
      {"bandwidth above Nyquist", 1000, 600, 600},
      {"bandwidth NaN", 1000, 50, nan},      {"fs NaN", nan, 50, 5},
      {"f0 NaN", 1000, nan, 5},              {"bandwidth infinite", 1000, 50, inf},
  };
  for (const Case& c : cases) {
    // Notch and peak share one signature and must reject the same arguments, so each case runs on
    // both.
    for (auto* create : {zorvan_m_filter_iir_notch, zorvan_m_filter_iir_peak}) {
      SCOPED_TRACE(c.why);
      auto* canary = reinterpret_cast<zorvan_m_filter_state*>(0x1234);
      zorvan_m_filter_state* state = canary;
      EXPECT_EQ(create(&state, c.fs, c.f0, c.bandwidth), ZORVAN_M_STATUS_FAILED);
      EXPECT_EQ(state, canary);
    }
  }
  // Both ends of the frequency range stay accepted.
  zorvan_m_filter_state* state = nullptr;
  // Here f0 is exactly Nyquist, which the notch accepts although the low-pass above rejects it.
  // The state is held by a raw pointer and has to be destroyed by hand.
  ASSERT_EQ(zorvan_m_filter_iir_notch(&state, 1000, 500, 10), 0);
  zorvan_m_filter_state_destroy(state);
}

TEST(IirDesign, NullStatePointerIsRejected) {
  // The remaining arguments are ones accepted elsewhere in these tests, so the null pointer is the
  // only reason left to refuse, and it is reported as ZORVAN_M_STATUS_NULLPTR rather than
  // ZORVAN_M_STATUS_FAILED.
  EXPECT_EQ(zorvan_m_filter_iir_butterworth(0, 2, nullptr, 1000, 100, 0), ZORVAN_M_STATUS_NULLPTR);
  EXPECT_EQ(zorvan_m_filter_iir_notch(nullptr, 1000, 50, 5), ZORVAN_M_STATUS_NULLPTR);
}

}  // namespace
