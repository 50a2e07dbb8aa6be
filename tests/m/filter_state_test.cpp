// Filter states: each getter from each starting form, stability, the
// executor's life, the null-pointer and precision choices, and concurrent
// getters publishing one form.
#include "filter_oracle.h"
#include "spectral/filter_state.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace Zorvan::Test;

// A failed design is recorded but does not stop the test, because ASSERT cannot be used in a
// function that returns a value.
State notch() {
  zorvan_m_filter_state* raw = nullptr;
  EXPECT_EQ(zorvan_m_filter_iir_notch(&raw, 1000, 50, 5), 0);
  return State(raw);
}

TEST(FilterState, NotchAnswersInEveryForm) {
  const State state = notch();
  const Tf tf = tfOf(state.get());
  ASSERT_EQ(tf.b.size(), 3u);
  ASSERT_EQ(tf.a.size(), 3u);
  const Zpk zpk = zpkOf(state.get());
  ASSERT_EQ(zpk.zeros.size(), 2u);
  EXPECT_EQ(zpk.gain, tf.b[0]);
  // 50 Hz at a 1000 Hz sampling rate is 0.314 radians per sample. A full null at that frequency
  // needs zeros on the unit circle at plus and minus this angle.
  const double angle = 2 * std::numbers::pi * 50 / 1000;
  for (const Complex& z : zpk.zeros) {
    EXPECT_NEAR(std::abs(z), 1.0, 1e-14);
    EXPECT_NEAR(std::abs(std::arg(z)), angle, 1e-14);
  }
  // Both zeros pass the magnitude and angle checks even if they are the same point, so this makes
  // sure they are the two halves of a conjugate pair.
  EXPECT_NE(zpk.zeros[0].imag(), zpk.zeros[1].imag());
}

TEST(FilterState, NotchSectionsAreItsTransferFunction) {
  // Asked before the zeros and poles exist, the sections come from the three
  // coefficients each, copied as they stand.
  const State state = notch();
  const auto rows = sosOf(state.get());
  const Tf tf = tfOf(state.get());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<double>{tf.b[0], tf.b[1], tf.b[2], tf.a[0], tf.a[1], tf.a[2]}));
}

// Order 4 low-pass has 4 poles, which makes 2 sections of two poles each and 4 + 1 = 5
// coefficients.
TEST(FilterState, ButterworthAnswersInEveryForm) {
  const State state = design({0, 0, 4, 1000, 100, 0, 0});
  EXPECT_EQ(sosOf(state.get()).size(), 2u);
  EXPECT_EQ(tfOf(state.get()).b.size(), 5u);
  EXPECT_EQ(zpkOf(state.get()).poles.size(), 4u);
  // A form once handed out stays where it is.
  double* b1 = nullptr;
  double* a1 = nullptr;
  double* b2 = nullptr;
  double* a2 = nullptr;
  uint64_t count = 0;
  ASSERT_EQ(zorvan_m_filter_iir_get_tf(state.get(), &b1, &a1, &count), 0);
  ASSERT_EQ(zorvan_m_filter_iir_get_tf(state.get(), &b2, &a2, &count), 0);
  // Addresses are compared, not values: callers hold raw pointers into the state, so a second call
  // must not rebuild the form and leave the first pointers dangling.
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(a1, a2);
}

// Builds states by hand with nothing but sections, to show that the sections can be handed out and
// executed while the other forms and the stability answer cannot be derived from them.
TEST(FilterState, SectionsAloneConvertToNothing) {
  State state(new zorvan_m_filter_state);
  auto sos = std::make_shared<Zorvan::M::FilterState::IIR::SOS>();
  sos->sections = {{0.5, 0.5, 0, 1, 0, 0}};
  // The pointers refer to the storage inside sections, so they have to be taken after sections is
  // assigned.
  sos->rowPointers = {sos->sections[0].data()};
  state->sos.store(sos);
  double* p = nullptr;
  uint64_t n = 0;
  double gain = 0;
  // 7 is neither of the possible answers, 0 and 1, so a call that fails but still writes is
  // noticed.
  uint8_t stable = 7;
  EXPECT_EQ(zorvan_m_filter_iir_get_zpk(state.get(), &p, &n, &p, &n, &gain), -1);
  EXPECT_EQ(zorvan_m_filter_iir_get_tf(state.get(), &p, &p, &n), -1);
  EXPECT_EQ(zorvan_m_filter_iir_isstable(state.get(), &stable), -1);
  EXPECT_EQ(stable, 7);
  EXPECT_EQ(sosOf(state.get()).size(), 1u);
  double out[3];
  const double in[3] = {2, 2, 2};
  ASSERT_EQ(zorvan_m_filter_execute_f64(in, out, 3, state.get()), 0);
  // The section computes y = 0.5 x + 0.5 times the previous x. Starting from rest, input 2 gives 1
  // first and then 2 and 2.
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{1, 2, 2}));

  // A row that does not hold six values is refused.
  State bad(new zorvan_m_filter_state);
  auto badSos = std::make_shared<Zorvan::M::FilterState::IIR::SOS>();
  // Five values, so the last feedback coefficient of the row is absent.
  badSos->sections = {{1, 0, 0, 1, 0}};
  badSos->rowPointers = {badSos->sections[0].data()};
  bad->sos.store(badSos);
  double** rows = nullptr;
  EXPECT_EQ(zorvan_m_filter_iir_get_sos(bad.get(), &rows, &n), -1);
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(zorvan_m_filter_execute_f64(in, out, 3, bad.get()), -1);

  // No form at all: every question fails.
  State empty(new zorvan_m_filter_state);
  EXPECT_EQ(zorvan_m_filter_iir_get_sos(empty.get(), &rows, &n), -1);
  EXPECT_EQ(zorvan_m_filter_execute_f64(in, out, 3, empty.get()), -1);
}

TEST(FilterState, EveryDesignIsStableAndOrderZeroHasNoPoles) {
  for (const auto& d : allDesigns()) {
    SCOPED_TRACE(d.name());
    const State state = design(d);
    uint8_t stable = 7;
    // An order 0 design has no poles to judge, so the question must fail and leave the output as
    // it was, not answer "stable".
    if (d.order == 0) {
      EXPECT_EQ(zorvan_m_filter_iir_isstable(state.get(), &stable), -1);
      EXPECT_EQ(stable, 7);
    } else {
      EXPECT_EQ(zorvan_m_filter_iir_isstable(state.get(), &stable), 0);
      EXPECT_EQ(stable, 1);
    }
  }
  // An unstable transfer function is reported as such.
  State state(new zorvan_m_filter_state);
  // The denominator 1 - 1.5 z^-1 has its pole at 1.5, outside the unit circle.
  state->tf.store(std::make_shared<const Zorvan::M::FilterState::IIR::TF>(
      Zorvan::M::FilterState::IIR::TF{{1}, {1, -1.5}}));
  uint8_t stable = 7;
  EXPECT_EQ(zorvan_m_filter_iir_isstable(state.get(), &stable), 0);
  EXPECT_EQ(stable, 0);
}

// Each call has at least one null pointer that matters, and -5 is the status for that. Null sample
// buffers are refused here because the length is 2; with length 0 they are accepted, as the empty
// block test relies on.
TEST(FilterState, NullPointersAreRejected) {
  const State state = notch();
  double* p = nullptr;
  double** rows = nullptr;
  uint64_t n = 0;
  double gain = 0;
  uint8_t stable = 0;
  double samples[2] = {1, 2};
  float floats[2] = {1, 2};
  EXPECT_EQ(zorvan_m_filter_iir_get_zpk(nullptr, &p, &n, &p, &n, &gain), -5);
  EXPECT_EQ(zorvan_m_filter_iir_get_zpk(state.get(), &p, &n, &p, &n, nullptr), -5);
  EXPECT_EQ(zorvan_m_filter_iir_get_tf(nullptr, &p, &p, &n), -5);
  EXPECT_EQ(zorvan_m_filter_iir_get_tf(state.get(), &p, nullptr, &n), -5);
  EXPECT_EQ(zorvan_m_filter_iir_get_sos(nullptr, &rows, &n), -5);
  EXPECT_EQ(zorvan_m_filter_iir_get_sos(state.get(), &rows, nullptr), -5);
  EXPECT_EQ(zorvan_m_filter_iir_isstable(nullptr, &stable), -5);
  EXPECT_EQ(zorvan_m_filter_iir_isstable(state.get(), nullptr), -5);
  EXPECT_EQ(zorvan_m_filter_execute_f64(samples, samples, 2, nullptr), -5);
  EXPECT_EQ(zorvan_m_filter_execute_f32(floats, floats, 2, nullptr), -5);
  EXPECT_EQ(zorvan_m_filter_execute_f64(nullptr, samples, 2, state.get()), -5);
  EXPECT_EQ(zorvan_m_filter_execute_f64(samples, nullptr, 2, state.get()), -5);
  EXPECT_EQ(zorvan_m_filter_iir_freqz(nullptr, 2, 0, 0, 0, samples, 1000, samples), -5);
  EXPECT_EQ(zorvan_m_filter_iir_freqz_zpk(state.get(), 2, 0, 0, nullptr, samples, 1000), -5);
  // These two return nothing, so the check is simply that they come back without touching the null
  // state.
  zorvan_m_filter_reset_delay_line(nullptr, 1);
  zorvan_m_filter_state_destroy(nullptr);
}

// The executor is created for one sample type at the first execute, and the other type is refused
// from then on.
TEST(FilterState, TheFirstExecuteFixesThePrecision) {
  const State state = design({0, 0, 2, 1000, 100, 0, 0});
  double d[4] = {1, 1, 1, 1};
  float f[4] = {1, 1, 1, 1};
  ASSERT_EQ(zorvan_m_filter_execute_f64(d, d, 4, state.get()), 0);
  EXPECT_EQ(zorvan_m_filter_execute_f32(f, f, 4, state.get()), ZORVAN_M_STATUS_INVALID_PLAN);
  // The refused call must leave the in-place buffer as it was.
  EXPECT_EQ(f[0], 1.0f);

  const State other = design({0, 0, 2, 1000, 100, 0, 0});
  // A block of length 0 fixes the precision just as a full one does.
  ASSERT_EQ(zorvan_m_filter_execute_f32(f, f, 0, other.get()), 0);
  EXPECT_EQ(zorvan_m_filter_execute_f64(d, d, 0, other.get()), ZORVAN_M_STATUS_INVALID_PLAN);
}

TEST(FilterState, EmptyBlockCreatesTheExecutorAndKeepsTheDelayLine) {
  const State state = design({0, 0, 2, 1000, 100, 0, 0});
  ASSERT_EQ(zorvan_m_filter_execute_f64(nullptr, nullptr, 0, state.get()), 0);
  // The cast succeeds only for the double version, which shows that the executor exists and that
  // the f64 call chose its type.
  auto* executor =
      dynamic_cast<Zorvan::M::def::FitlerIIRSOS<double>*>(state->executor.get());
  ASSERT_NE(executor, nullptr);
  for (double v : executor->delayLine)
    EXPECT_EQ(v, 0.0);
}

// The reset comes before any executor exists, so the state has to remember it until the first
// block. A low-pass with gain 1 at 0 Hz then passes a constant 3.25 from the first sample on;
// starting from a zero delay line, the output would climb towards it instead.
TEST(FilterState, ResetBeforeTheFirstBlockStartsFromTheSteadyState) {
  for (uint8_t order : {1, 2, 5, 8}) {
    const State state = design({0, 0, order, 1000, 100, 0, 0});
    zorvan_m_filter_reset_delay_line(state.get(), 1);
    std::vector<double> samples(50, 3.25);
    ASSERT_EQ(zorvan_m_filter_execute_f64(samples.data(), samples.data(), samples.size(),
                                          state.get()),
              0);
    for (double y : samples)
      EXPECT_NEAR(y, 3.25, 1e-12);
  }
}

// Both threads compute the missing sections; whichever publishes first, the
// other must hand out the same rows.
TEST(FilterState, ConcurrentGettersShareOnePublishedForm) {
  // A race shows only under some timings, hence many rounds, each with a fresh state whose forms
  // are not yet computed.
  for (int round = 0; round < 50; ++round) {
    const State state = design({1, 2, 6, 1000, 100, 300, 1});
    double** seen[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        uint64_t n = 0;
        if (t % 2 == 0) {
          EXPECT_EQ(zorvan_m_filter_iir_get_sos(state.get(), &seen[t], &n), 0);
        } else {
          double* b = nullptr;
          double* a = nullptr;
          EXPECT_EQ(zorvan_m_filter_iir_get_tf(state.get(), &b, &a, &n), 0);
          // The cast only lets one array hold both kinds of address. These values are compared and
          // not dereferenced.
          seen[t] = reinterpret_cast<double**>(b);
        }
      });
    for (auto& t : threads)
      t.join();
    // Threads 0 and 2 asked for sections, 1 and 3 for the transfer function, so each pair must
    // agree on one address.
    EXPECT_EQ(seen[0], seen[2]);
    double** rows = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(zorvan_m_filter_iir_get_sos(state.get(), &rows, &n), 0);
    EXPECT_EQ(rows, seen[0]);
    double* b = nullptr;
    double* a = nullptr;
    ASSERT_EQ(zorvan_m_filter_iir_get_tf(state.get(), &b, &a, &n), 0);
    EXPECT_EQ(reinterpret_cast<double**>(b), seen[1]);
    EXPECT_EQ(seen[1], seen[3]);
  }
}

}  // namespace
