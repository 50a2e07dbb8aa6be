// Waveform synthesis: the sample sequences of the formulas, scipy's square
// and sawtooth waves on the same phase grid, and identical output for every
// number of pool threads.
#include "math_oracle.h"
#include "parallel_for.h"
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using std::numbers::pi;

// Starts and ends the library around each test. The thread count is put back to 0 before that end,
// because SameSamplesForEveryWorkerCount leaves it at 8.
class Waveform : public testing::Test {
protected:
  void SetUp() override { zorvan_m_init(); }
  void TearDown() override {
    Zorvan::Tp::setConcurrencyForTesting(0);
    zorvan_m_fini();
  }
};

// The arguments of the cosine and triangle exports except out and count.
struct Wave {
  // Counted in cycles: with 8 samples per cycle, a phase of 0.125 is one sample.
  double phase = 0;
  double samplesPerCycle = 8;
  double amplitude = 1;
  double offset = 0;
  // The share of the cycle in which the wave rises: 0 only falls, 1 only rises, 0.5 gives both the
  // same length.
  double symmetry = 0.5;
};

template <typename T>
using ShapedExport = int (*)(T*, uint64_t, double*, double, double, double, double, T, T);
// The order differs from ShapedExport: the low and high levels come before the phase pointer, and
// the duty is last.
template <typename T>
using SquareExport = int (*)(T*, uint64_t, double, T, T, double*, double);

// The wave is passed by value, so the phase the export writes back lands in the copy and reaches
// the caller only through phaseAfter. Calls with integer literals as limits must name T, or its
// deduction would conflict.
template <typename T>
std::vector<T> synthesize(ShapedExport<T> wave, uint64_t count, Wave w, T min, T max,
                          double* phaseAfter = nullptr) {
  std::vector<T> out(count);
  EXPECT_EQ(wave(out.data(), count, &w.phase, w.samplesPerCycle, w.amplitude, w.offset, w.symmetry,
                 min, max),
            0);
  if (phaseAfter != nullptr)
    *phaseAfter = w.phase;
  return out;
}

std::vector<double> synthesize(ShapedExport<double> wave, uint64_t count, Wave w) {
  // Infinite limits switch the clamping off, so tests see the plain values of the formula.
  const double inf = std::numeric_limits<double>::infinity();
  return synthesize<double>(wave, count, w, -inf, inf);
}

// Uses the levels -1 and 1 because scipy's square wave has them too. The advanced phase is dropped
// with the parameter.
std::vector<double> square(uint64_t count, double samplesPerCycle, double phase, double duty) {
  std::vector<double> out(count);
  EXPECT_EQ(
      zorvan_m_waveform_square_f64(out.data(), count, samplesPerCycle, -1.0, 1.0, &phase, duty), 0);
  return out;
}

// One wave that Python computes from numpy arrays x (the positions
// i / spc + p, in cycles) and t = 2 pi x.
struct PythonWave {
  std::string expression;
  uint64_t count;
  double samplesPerCycle, phase;
};

// Evaluates all waves in one Python process (importing scipy is slow).
std::vector<std::vector<double>> pythonWaves(const std::vector<PythonWave>& waves) {
  std::ostringstream script;
  // With 17 significant digits a double survives the way through decimal text, so Python computes
  // from exactly the same phase and samples per cycle.
  script.precision(17);
  script << "import numpy as np\nfrom scipy import signal\n";
  for (const auto& w : waves)
    script << "x = np.arange(" << w.count << ", dtype=float) / " << w.samplesPerCycle << " + "
           << w.phase << "\nt = 2 * np.pi * x\n"
           << "print(' '.join(repr(float(v)) for v in (" << w.expression << ")))\n";
  auto results = Zorvan::Test::numberRows(Zorvan::Test::runPython(script.str()));
  EXPECT_EQ(results.size(), waves.size());
  for (size_t i = 0; i < results.size() && i < waves.size(); ++i)
    EXPECT_EQ(results[i].size(), waves[i].count) << waves[i].expression;
  // The expectations above do not stop the test. Resizing gives the caller one row per wave even
  // if Python printed fewer; a missing row is empty and its comparison loop runs zero times.
  results.resize(waves.size());
  return results;
}

// Position of sample i within its cycle, in [0, 1).
double cyclePosition(uint64_t i, double samplesPerCycle, double phase) {
  // floor, unlike fmod, also brings negative positions into the range: -0.25 becomes 0.75.
  const double x = static_cast<double>(i) / samplesPerCycle + phase;
  return x - std::floor(x);
}

}  // namespace

// Four samples per cycle hit the peak, the middle, the trough and the middle again. The phase ends
// at 0 because 4 / 4 is one whole cycle, of which only the fraction is kept.
TEST_F(Waveform, CosineI16StartsAtThePeak) {
  double phase = 0;
  int16_t out[4];
  EXPECT_EQ(zorvan_m_waveform_cosine_i16(out, 4, &phase, 4, 1000, 0, 0.5, -32768, 32767), 0);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{1000, 0, -1000, 0}));
  EXPECT_EQ(phase, 0.0);
}

// Each eighth of a cycle changes the level by half the amplitude, 50, so the peak 228 comes at
// index 2 and the trough 28 at index 6.
TEST_F(Waveform, TriangleU8RisesFromTheMidLevel) {
  double phase = 0;
  uint8_t out[8];
  EXPECT_EQ(zorvan_m_waveform_triangle_u8(out, 8, &phase, 8, 100, 128, 0.5, 0, 255), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
            (std::vector<uint8_t>{128, 178, 228, 178, 128, 78, 28, 78}));
}

// The high part comes first in the cycle: a duty of 0.25 over 8 samples gives 2 high ones. Duties
// 0 and 1 must give a constant signal without a stray sample at the wrap.
TEST_F(Waveform, SquareDutyDecidesTheHighShare) {
  struct Case {
    double duty;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {0.0, {-1, -1, -1, -1, -1, -1, -1, -1}},
      {1.0, {1, 1, 1, 1, 1, 1, 1, 1}},
      {0.25, {1, 1, -1, -1, -1, -1, -1, -1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(square(8, 8, 0, c.duty), c.expected) << c.duty;

  uint8_t out[8];
  double phase = 0;
  zorvan_m_waveform_square_u8(out, 8, 8, 10, 250, &phase, 0.25);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
            (std::vector<uint8_t>{250, 250, 10, 10, 10, 10, 10, 10}));
}

// A symmetry 0.0000005 away from one half must give exactly the same values, one 0.000002 away
// must not. The loose bound of 0.001 then checks that the general formula still joins the
// symmetric one without a jump.
TEST_F(Waveform, SymmetryNearOneHalfTakesTheSymmetricPath) {
  Wave plain{0.1, 37.3, 3.0, 0.5, 0.5};
  const auto reference = synthesize(zorvan_m_waveform_cosine_f64, 200, plain);
  Wave nearly = plain;
  nearly.symmetry = 0.5000005;
  EXPECT_EQ(synthesize(zorvan_m_waveform_cosine_f64, 200, nearly), reference);

  Wave general = plain;
  general.symmetry = 0.500002;
  const auto skewed = synthesize(zorvan_m_waveform_cosine_f64, 200, general);
  EXPECT_NE(skewed, reference);
  for (size_t i = 0; i < skewed.size(); ++i)
    EXPECT_NEAR(skewed[i], reference[i], 1e-3) << i;
}

TEST_F(Waveform, CosineSymmetryZeroFallsAndOneRises) {
  const auto falling = synthesize(zorvan_m_waveform_cosine_f64, 16, Wave{0, 8, 1, 0, 0});
  const auto rising = synthesize(zorvan_m_waveform_cosine_f64, 16, Wave{0, 8, 1, 0, 1});
  for (size_t i = 0; i < 16; ++i) {
    // The 16 samples cover two cycles, so index 8 has position 0 again and checks the jump at the
    // wrap.
    const double position = static_cast<double>(i % 8) / 8;
    EXPECT_NEAR(falling[i], std::cos(pi * position), 1e-15) << i;
    EXPECT_NEAR(rising[i], -std::cos(pi * position), 1e-15) << i;
  }
  EXPECT_EQ(falling[0], 1.0);  // the peak, then a jump back to it after the trough
  EXPECT_EQ(rising[0], -1.0);
}

// Offset 1 and amplitude 2 span -1 to 3, and one sample is a step of 0.5. Phase 0 sits in the
// middle of the rising part: with symmetry 1 the wave starts at 1 and wraps to -1 after half a
// cycle, with symmetry 0 that part has no length and it starts at the peak 3.
TEST_F(Waveform, TriangleSymmetryZeroFallsAndOneRises) {
  const auto falling = synthesize(zorvan_m_waveform_triangle_f64, 8, Wave{0, 8, 2, 1, 0});
  const auto rising = synthesize(zorvan_m_waveform_triangle_f64, 8, Wave{0, 8, 2, 1, 1});
  EXPECT_EQ(falling, (std::vector<double>{3, 2.5, 2, 1.5, 1, 0.5, 0, -0.5}));
  EXPECT_EQ(rising, (std::vector<double>{1, 1.5, 2, 2.5, -1, -0.5, 0, 0.5}));
}

// The unclamped values lie between 100 and 1900. Applying min last would give 2000; expecting 100
// fixes the order as min first, then max.
TEST_F(Waveform, MinAboveMaxGivesMax) {
  const auto cosine =
      synthesize<uint16_t>(zorvan_m_waveform_cosine_u16, 20, Wave{0, 5, 900, 1000}, 2000, 100);
  const auto triangle =
      synthesize<float>(zorvan_m_waveform_triangle_f32, 20, Wave{0, 5, 900, 1000}, 2000.0f, 100.0f);
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(cosine[i], 100);
    EXPECT_EQ(triangle[i], 100.0f);
  }
}

TEST_F(Waveform, IntegerSamplesRoundHalvesAwayFromZero) {
  struct Case {
    double offset;
    int16_t i16;
    uint8_t u8;
  };
  // 0.49999999999999994 is the largest double below 0.5. Adding 0.5 and truncating would give 1,
  // since the sum rounds up to 1.0, so the expected 0 rules out that shortcut. The values of 1e9
  // size check that clamping comes before the conversion to the integer type.
  const Case cases[] = {{2.5, 3, 3},       {-2.5, -3, 0},    {2.4999999999999996, 2, 2},
                        {127.5, 128, 128}, {-0.5, -1, 0},    {0.49999999999999994, 0, 0},
                        {1e9, 32767, 255}, {-1e9, -32768, 0}};
  for (const auto& c : cases) {
    // Amplitude 0: every computed sample is the offset.
    const Wave flat{0, 4, 0, c.offset, 0.5};
    EXPECT_EQ(synthesize<int16_t>(zorvan_m_waveform_cosine_i16, 3, flat, -32768, 32767)[2], c.i16)
        << c.offset;
    EXPECT_EQ(synthesize<uint8_t>(zorvan_m_waveform_triangle_u8, 3, flat, 0, 255)[2], c.u8)
        << c.offset;
  }
}

TEST_F(Waveform, ValuesThatAreNotNumbersStoreMinOrNaN) {
  // 0 samples per cycle make every computed value NaN.
  const Wave broken{0, 0, 100, 50, 0.5};
  // One symmetry takes the symmetric path and the other the general one; both must treat NaN
  // alike. Integer samples become min, as NaN has no integer form, while float samples stay NaN
  // despite the limits.
  for (double symmetry : {0.5, 0.3}) {
    Wave w = broken;
    w.symmetry = symmetry;
    for (uint8_t v : synthesize<uint8_t>(zorvan_m_waveform_cosine_u8, 5, w, 10, 200))
      EXPECT_EQ(v, 10);
    for (int16_t v : synthesize<int16_t>(zorvan_m_waveform_triangle_i16, 5, w, -7, 7))
      EXPECT_EQ(v, -7);
    for (float v : synthesize<float>(zorvan_m_waveform_cosine_f32, 5, w, -1.0f, 1.0f))
      EXPECT_TRUE(std::isnan(v));
  }
  for (uint16_t v : synthesize<uint16_t>(zorvan_m_waveform_cosine_u16, 4, broken, 500, 100))
    EXPECT_EQ(v, 100);  // max still wins over min
}

TEST_F(Waveform, PhaseAdvancesByCountOverSamplesPerCycle) {
  struct Case {
    uint64_t count;
    double samplesPerCycle, phase, expected;
  };
  // The new phase is the fraction of count / samplesPerCycle + phase and keeps its sign: 10 / 4 is
  // 2.5 and leaves 0.5, while -0.25 with no samples stays -0.25. Even a count of 0 reduces 1.25 to
  // 0.25. The comparison is exact, so the last case adds its terms in that order.
  const Case cases[] = {
      {0, 4, 1.25, 0.25},
      {0, 4, -0.25, -0.25},
      {10, 4, 0, 0.5},
      {3, 4, -0.5, 0.25},
      {1, 3, 0.9, std::fmod(1.0 / 3 + 0.9, 1.0)},
  };
  for (const auto& c : cases) {
    double after = 0;
    synthesize<double>(zorvan_m_waveform_triangle_f64, c.count, Wave{c.phase, c.samplesPerCycle},
                       -1, 1, &after);
    EXPECT_EQ(after, c.expected) << c.count << " from " << c.phase;
    double squarePhase = c.phase;
    std::vector<int16_t> out(c.count);
    zorvan_m_waveform_square_i16(out.data(), c.count, c.samplesPerCycle, 0, 1, &squarePhase, 0.5);
    EXPECT_EQ(squarePhase, c.expected);
  }
}

// The fraction is cut toward zero here. Rounding down instead would turn -0.25 into 0.75, and the
// first square sample would be low.
TEST_F(Waveform, NegativePhaseGivesNegativeFractions) {
  // Positions -0.25, 0, 0.25, 0.5: the first fraction is -0.25, below duty
  // 0, so even duty 0 sets it high.
  EXPECT_EQ(square(4, 4, -0.25, 0.0), (std::vector<double>{1, -1, -1, -1}));
  // Triangle, symmetry 0.5, phase -0.5: p0 = -0.25, and the first fraction,
  // -0.25, lies on the rising line below the trough.
  EXPECT_EQ(synthesize(zorvan_m_waveform_triangle_f64, 4, Wave{-0.5, 4, 1, 0, 0.5}),
            (std::vector<double>{-2, -1, 0, 1}));
}

TEST_F(Waveform, TwoCallsContinueOneSignal) {
  const Wave w{0.3, 9.7, 2, 0.5, 0.5};
  const auto whole = synthesize(zorvan_m_waveform_cosine_f64, 300, w);
  double after = 0;
  // The limits of -10 and 10 have no effect, since the wave stays between -1.5 and 2.5. The
  // tolerance below allows for the rounding in the phase that is handed over.
  const auto first = synthesize<double>(zorvan_m_waveform_cosine_f64, 123, w, -10, 10, &after);
  Wave rest = w;
  rest.phase = after;
  const auto second = synthesize(zorvan_m_waveform_cosine_f64, 177, rest);
  for (size_t i = 0; i < 300; ++i)
    EXPECT_NEAR(i < 123 ? first[i] : second[i - 123], whole[i], 1e-12) << i;
}

TEST_F(Waveform, ShapesMatchScipyAndNumpy) {
  const uint64_t count = 400;
  struct SquareCase {
    double samplesPerCycle, phase, duty;
  };
  const SquareCase squares[] = {{8, 0.1, 0.3}, {37.3, 0.77, 0.5}, {100.5, 0.0, 0.9}};
  // std::to_string writes six decimals, so symmetries and duties with more digits would differ
  // between the script and the library call.
  const double symmetries[] = {0.5, 0.2, 0.85};
  std::vector<PythonWave> waves;
  for (const auto& c : squares)
    waves.push_back({"signal.square(t, duty=" + std::to_string(c.duty) + ")", count,
                     c.samplesPerCycle, c.phase});
  // Phase 0 of the triangle is the mid-level on its rising edge, so its
  // phase grid is scipy's shifted by half the rising share.
  const Wave triangle{0.4, 23.9, 1.5, -0.25, 0.5};
  // sawtooth takes radians, in which half the rising share s is pi times s: for 0.2 the shift is a
  // tenth of a cycle.
  for (double s : symmetries)
    waves.push_back({"1.5 * signal.sawtooth(t + np.pi * " + std::to_string(s) +
                         ", width=" + std::to_string(s) + ") - 0.25",
                     count, triangle.samplesPerCycle, triangle.phase});
  // Over a cycle the cosine falls for 1 - s as half a cosine, then rises
  // for s.
  const Wave cosine{0.15, 17.1, 2.0, 0.5, 0.5};
  for (double sym : symmetries) {
    const std::string s = std::to_string(sym);
    waves.push_back({"2.0 * np.where(x % 1 < 1 - " + s + ", np.cos(np.pi * (x % 1) / (1 - " + s +
                         ")), -np.cos(np.pi * ((x % 1) - (1 - " + s + ")) / " + s + ")) + 0.5",
                     count, cosine.samplesPerCycle, cosine.phase});
  }
  const auto expected = pythonWaves(waves);

  // The rows come back in the order the waves were queued, squares, triangles, cosines; the loops
  // below must keep that order.
  size_t next = 0;
  for (const auto& c : squares) {
    const auto ours = square(count, c.samplesPerCycle, c.phase, c.duty);
    const auto& scipy = expected[next++];
    for (uint64_t i = 0; i < scipy.size(); ++i) {
      const double position = cyclePosition(i, c.samplesPerCycle, c.phase);
      // Near the duty edge or the wrap, a difference in the last bit flips the level between -1
      // and 1, which no tolerance could absorb. Sample 0 of the third case, at position 0, is
      // skipped this way.
      if (std::fabs(position - c.duty) < 1e-9 || position < 1e-9 || position > 1 - 1e-9)
        continue;  // on an edge the two roundings of the position may disagree
      EXPECT_EQ(ours[i], scipy[i]) << "square " << i << " at " << position;
    }
  }
  for (double s : symmetries) {
    Wave w = triangle;
    w.symmetry = s;
    const auto ours = synthesize(zorvan_m_waveform_triangle_f64, count, w);
    const auto& scipy = expected[next++];
    for (uint64_t i = 0; i < scipy.size(); ++i)
      EXPECT_NEAR(ours[i], scipy[i], 1e-9) << "triangle " << i << " symmetry " << s;
  }
  for (double s : symmetries) {
    Wave w = cosine;
    w.symmetry = s;
    const auto ours = synthesize(zorvan_m_waveform_cosine_f64, count, w);
    const auto& numpy = expected[next++];
    for (uint64_t i = 0; i < numpy.size(); ++i)
      EXPECT_NEAR(ours[i], numpy[i], 1e-9) << "cosine " << i << " symmetry " << s;
  }
}

namespace {

// Runs every family for one sample type with 1 to 8 pool threads and
// expects the bits of the single-thread run.
template <typename T>
void expectSameForEveryWorkerCount(ShapedExport<T> cosine, ShapedExport<T> triangle,
                                   SquareExport<T> squareWave, T min, T max) {
  // Counts 2, 3 and 7 leave fewer samples than threads in the largest pool.
  for (uint64_t count : {2u, 3u, 7u, 64u, 1001u}) {
    // The first wave reaches 0.45 of the range from its middle and stays inside the limits. The
    // second reaches 0.6 and is clamped on both sides, and it adds a negative phase and the
    // general symmetry path.
    const Wave waves[] = {
        {0.3, 13.7, 0.45 * (double(max) - double(min)), (double(max) + double(min)) / 2, 0.5},
        {-0.6, 5.3, 0.6 * (double(max) - double(min)), (double(max) + double(min)) / 2, 0.3}};
    std::vector<std::vector<T>> reference;
    for (uint64_t workers = 1; workers <= 8; ++workers) {
      Zorvan::Tp::setConcurrencyForTesting(workers);
      std::vector<std::vector<T>> outputs;
      for (const Wave& w : waves) {
        outputs.push_back(synthesize<T>(cosine, count, w, min, max));
        outputs.push_back(synthesize<T>(triangle, count, w, min, max));
        std::vector<T> out(count);
        double phase = w.phase;
        // The symmetry doubles as the duty. The phase is copied first because the export advances
        // it and the next worker count must start from the same one.
        squareWave(out.data(), count, w.samplesPerCycle, min, max, &phase, w.symmetry);
        outputs.push_back(out);
      }
      // The single-thread run comes first in the loop and sets the reference for the others.
      if (workers == 1)
        reference = outputs;
      else
        ASSERT_EQ(outputs, reference) << "count " << count << ", " << workers << " workers";
    }
  }
}

}  // namespace

// The integer types use their full range as limits, so a value clamped one step too late would
// wrap round.
TEST_F(Waveform, SameSamplesForEveryWorkerCount) {
  expectSameForEveryWorkerCount<int16_t>(zorvan_m_waveform_cosine_i16,
                                         zorvan_m_waveform_triangle_i16,
                                         zorvan_m_waveform_square_i16, -32768, 32767);
  expectSameForEveryWorkerCount<uint8_t>(zorvan_m_waveform_cosine_u8, zorvan_m_waveform_triangle_u8,
                                         zorvan_m_waveform_square_u8, 0, 255);
  expectSameForEveryWorkerCount<uint16_t>(zorvan_m_waveform_cosine_u16,
                                          zorvan_m_waveform_triangle_u16,
                                          zorvan_m_waveform_square_u16, 0, 65535);
  expectSameForEveryWorkerCount<float>(zorvan_m_waveform_cosine_f32, zorvan_m_waveform_triangle_f32,
                                       zorvan_m_waveform_square_f32, -1.0f, 1.0f);
  expectSameForEveryWorkerCount<double>(zorvan_m_waveform_cosine_f64,
                                        zorvan_m_waveform_triangle_f64,
                                        zorvan_m_waveform_square_f64, -5.0, 5.0);
}

TEST_F(Waveform, CountZeroAndOneWriteExactlyTheirSamples) {
  double phase = 0.25;
  // With count 0 a null output pointer is accepted, as there is nothing to write.
  EXPECT_EQ(zorvan_m_waveform_cosine_f32(nullptr, 0, &phase, 4, 1, 0, 0.5, -1, 1), 0);
  EXPECT_EQ(zorvan_m_waveform_square_u16(nullptr, 0, 4, 0, 1, &phase, 0.5), 0);
  // The bytes on both sides of the one sample show a write outside it, for example by a loop that
  // works in wider blocks.
  uint8_t guarded[3] = {7, 7, 7};
  phase = 0;
  EXPECT_EQ(zorvan_m_waveform_triangle_u8(guarded + 1, 1, &phase, 8, 100, 128, 0.5, 0, 255), 0);
  EXPECT_EQ(guarded[0], 7);
  EXPECT_EQ(guarded[1], 128);
  EXPECT_EQ(guarded[2], 7);
  EXPECT_EQ(phase, 0.125);
}
