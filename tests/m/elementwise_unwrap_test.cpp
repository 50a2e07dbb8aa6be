// Phase unwrap across blocks, against numpy.unwrap.
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

namespace {

using std::numbers::pi;
constexpr double twoPi = 6.283185307179586;
const double noState = std::numeric_limits<double>::quiet_NaN();  // no block before

// A phase that drifts by steps of up to 3 radians, wrapped into [-pi, pi).
std::vector<double> wrappedPhase(size_t n, uint32_t seed) {
  // A fixed seed makes the phase repeatable with a given standard library. The distribution's
  // algorithm is not fixed by the C++ standard, so another library may give other values.
  std::mt19937 engine(seed);
  // Steps stay below pi in size, so the shorter way round between neighbours is always the true
  // one and unwrapping can recover the drift.
  std::uniform_real_distribution<double> step(-3.0, 3.0);
  std::vector<double> phase(n);
  double p = 0;
  for (auto& v : phase) {
    p += step(engine);
    // Subtracts whole turns: p = 4 gives floor(7.14 / 6.28) = 1 and so v = -2.28. `p` itself stays
    // unwrapped and carries the drift on.
    v = p - twoPi * std::floor((p + pi) / twoPi);
  }
  return phase;
}

std::vector<double> numpyUnwrap(const std::vector<double>& phase) {
  std::ostringstream input;
  // 17 significant digits bring any double back unchanged from text; Python's repr does the same
  // on the way back.
  input.precision(17);
  for (double v : phase)
    input << v << "\n";
  std::istringstream output(
      Zorvan::Test::runPython("import sys, numpy as np\n"
                              "p = np.array([float(v) for v in sys.stdin.read().split()])\n"
                              "print('\\n'.join(repr(float(v)) for v in np.unwrap(p)))\n",
                              input.str()));
  std::vector<double> result;
  double v;
  // Reading stops at the first token that is not a number, so callers should check the length
  // before indexing.
  while (output >> v)
    result.push_back(v);
  return result;
}

}  // namespace

// The step from 0 to 3 is below pi and stays. The step from 3 to 6.5 is 3.5, above pi, so one turn
// comes off and leaves about 0.217.
TEST(ElementwiseUnwrap, FirstBlockStartsFromItsFirstElement) {
  const double src[] = {0, 3, 6.5};
  double dst[3];
  double state = noState;
  EXPECT_EQ(zorvan_m_unwrap_f64(src, dst, 3, &state), 0);
  EXPECT_EQ(dst[0], 0.0);
  EXPECT_EQ(dst[1], 3.0);
  EXPECT_EQ(dst[2], 6.5 - twoPi);
  EXPECT_EQ(state, 6.5 - twoPi);

  // The state is the last output, not the last input. Measured from 0.217, 0.5 is a small step and
  // stays; measured from the raw 6.5 it would have gained a turn.
  const double next = 0.5;
  EXPECT_EQ(zorvan_m_unwrap_f64(&next, dst, 1, &state), 0);
  EXPECT_EQ(dst[0], 0.5);
  EXPECT_EQ(state, 0.5);
}

TEST(ElementwiseUnwrap, CountZeroKeepsTheState) {
  double state = noState;
  EXPECT_EQ(zorvan_m_unwrap_f64(nullptr, nullptr, 0, &state), 0);
  EXPECT_TRUE(std::isnan(state));
  float single = 1.25f;
  EXPECT_EQ(zorvan_m_unwrap_f32(nullptr, nullptr, 0, &single), 0);
  EXPECT_EQ(single, 1.25f);
}

TEST(ElementwiseUnwrap, StepOfExactlyPiStaysAsItIs) {
  struct Case {
    double input, expected;
  };
  // A state of 0 stands for a previous sample of 0. From there pi + 0.5 is more than half a turn
  // away and loses a turn, giving about -2.64.
  for (const Case& c : {Case{pi, pi}, Case{-pi, -pi}, Case{pi + 0.5, 0.5 - pi}}) {
    double state = 0, out = 0;
    zorvan_m_unwrap_f64(&c.input, &out, 1, &state);
    EXPECT_EQ(out, c.expected) << c.input;
  }
}

TEST(ElementwiseUnwrap, BlocksGiveTheSameAsOneCall) {
  const auto phase = wrappedPhase(1000, 7);
  std::vector<double> whole(phase.size());
  double state = noState;
  zorvan_m_unwrap_f64(phase.data(), whole.data(), phase.size(), &state);

  std::vector<double> blocks(phase.size());
  double blockState = noState;
  std::mt19937 engine(3);
  for (size_t at = 0; at < phase.size();) {
    // The minimum keeps the last block within the data. A length of 0 leaves `at` where it is, and
    // the loop draws again.
    const size_t n = std::min<size_t>(engine() % 40, phase.size() - at);  // 0 is a block too
    zorvan_m_unwrap_f64(phase.data() + at, blocks.data() + at, n, &blockState);
    at += n;
  }
  // Exact equality: where the blocks are cut must not change even the rounding.
  EXPECT_EQ(blocks, whole);
  EXPECT_EQ(blockState, state);
}

TEST(ElementwiseUnwrap, MatchesNumpyUnwrap) {
  const auto phase = wrappedPhase(2000, 1);
  const auto expected = numpyUnwrap(phase);
  ASSERT_EQ(expected.size(), phase.size());

  std::vector<double> out(phase.size());
  double state = noState;
  zorvan_m_unwrap_f64(phase.data(), out.data(), phase.size(), &state);
  std::vector<float> phaseF(phase.begin(), phase.end()), outF(phase.size());
  float stateF = std::numeric_limits<float>::quiet_NaN();
  zorvan_m_unwrap_f32(phaseF.data(), outF.data(), phaseF.size(), &stateF);

  for (size_t i = 0; i < phase.size(); ++i) {
    ASSERT_NEAR(out[i], expected[i], 1e-9) << i;
    // float keeps about 7 digits of a phase that has wandered a few hundred radians
    ASSERT_NEAR(outF[i], expected[i], 2e-3) << i;
    // Independently of numpy, unwrapping may only add whole turns: -2.28 becoming 4 is one turn.
    const double turns = (out[i] - phase[i]) / twoPi;
    ASSERT_NEAR(turns, std::round(turns), 1e-9) << i;
  }
}

TEST(ElementwiseUnwrap, InPlace) {
  const auto phase = wrappedPhase(100, 2);
  std::vector<double> separate(phase.size()), inPlace = phase;
  double stateA = noState, stateB = noState;
  zorvan_m_unwrap_f64(phase.data(), separate.data(), phase.size(), &stateA);
  zorvan_m_unwrap_f64(inPlace.data(), inPlace.data(), inPlace.size(), &stateB);
  EXPECT_EQ(inPlace, separate);
}
