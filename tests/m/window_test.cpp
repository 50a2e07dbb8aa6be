// Window functions: every window against scipy.signal.windows (numpy models
// for the two that scipy lacks or splits elsewhere), the exact values of the
// formulas, and the guarantees that no path may change a result: in place,
// the SIMD steps, the number of pool threads.
#include "kernel_values.h"
#include "math_oracle.h"
#include "parallel_for.h"
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Zorvan::Test::bitIdentical;

// One shape for the exports: source, destination, count and a flag that asks for the gain factor.
// The tests take a result of 0 as success.
template <typename T>
using WindowExport = int32_t (*)(const T*, T*, uint64_t, uint8_t);

// One row of the table that the tests loop over. The name is more than a label: it goes into the
// request to Python, whose script chooses the model by it and, for a Gaussian, reads alpha from
// the text after the colon.
struct Window {
  const char* name;  // the oracle's name, with ":alpha" for a Gaussian
  WindowExport<float> f32;
  WindowExport<double> f64;
  // Selects the windows that PoolThreadCountNeverChangesASample runs; rows with false are skipped
  // there.
  bool cosineSum;
};

// Binds the extra alpha argument so that the Gaussian fits WindowExport and can stand in the
// table. The 2.5 must stay equal to the number in the row's name "gaussian:2.5", because the
// oracle computes its alpha from that text.
template <typename T>
int32_t gaussianAlpha25(const T* src, T* dst, uint64_t count, uint8_t normalise) {
  // The size of T picks the export. Only the chosen branch is instantiated, so a float pointer is
  // never offered to the double export.
  if constexpr (sizeof(T) == 4)
    return zorvan_m_window_gaussian_f32(src, dst, count, normalise, 2.5f);
  else
    return zorvan_m_window_gaussian_f64(src, dst, count, normalise, 2.5);
}

// Same binding for a wider bell, paired with the row "gaussian:0.75". Like 2.5, this alpha is
// exact in float, so both precisions and the oracle use the same number.
template <typename T>
int32_t gaussianAlpha07(const T* src, T* dst, uint64_t count, uint8_t normalise) {
  if constexpr (sizeof(T) == 4)
    return zorvan_m_window_gaussian_f32(src, dst, count, normalise, 0.75f);
  else
    return zorvan_m_window_gaussian_f64(src, dst, count, normalise, 0.75);
}

// The order of the rows matters. Tests pick rows by position (0 hanning, 7 bartlett, 8 welch, 9
// parzen), the gains in SingleSampleWeighsOne are listed in the same order, and oracle() finds its
// answers by the position of the name. A new row in the middle shifts all of these.
const Window windows[] = {
    {"hanning", zorvan_m_window_hanning_f32, zorvan_m_window_hanning_f64, true},
    {"hamming", zorvan_m_window_hamming_f32, zorvan_m_window_hamming_f64, true},
    {"blackman", zorvan_m_window_blackman_f32, zorvan_m_window_blackman_f64, true},
    {"blackmanharris", zorvan_m_window_blackmanharris_f32, zorvan_m_window_blackmanharris_f64,
     true},
    {"nuttall", zorvan_m_window_nuttall_f32, zorvan_m_window_nuttall_f64, true},
    {"blackmannuttall", zorvan_m_window_blackmannuttall_f32, zorvan_m_window_blackmannuttall_f64,
     true},
    {"flattop", zorvan_m_window_flattop_f32, zorvan_m_window_flattop_f64, true},
    {"bartlett", zorvan_m_window_bartlett_f32, zorvan_m_window_bartlett_f64, false},
    {"welch", zorvan_m_window_welch_f32, zorvan_m_window_welch_f64, false},
    {"parzen", zorvan_m_window_parzen_f32, zorvan_m_window_parzen_f64, false},
    {"gaussian:2.5", gaussianAlpha25<float>, gaussianAlpha25<double>, false},
    {"gaussian:0.75", gaussianAlpha07<float>, gaussianAlpha07<double>, false},
};

// Prints, per request line "name N", the gain factor and then the N window
// values. Parzen's model splits at the position floor(N / 4) as the library
// does; scipy's parzen splits at |n - c| = (N - 1) / 4, which differs from it
// only for N = 3 (mod 4), so "parzen-scipy" is asked only for the others.
const char* const scipyWindowScript = R"PY(
import sys
import numpy as np
from scipy.signal import windows as sw
from scipy.special import erf

COSINE = {
    "hanning": sw.hann, "hamming": sw.hamming, "blackman": sw.blackman,
    "blackmanharris": sw.blackmanharris, "blackmannuttall": sw.nuttall, "flattop": sw.flattop,
    "nuttall": lambda N: sw.general_cosine(N, [0.355768, 0.487396, 0.144232, 0.012604]),
}
A0 = {"hanning": 0.5, "hamming": 0.54, "blackman": 0.42, "blackmanharris": 0.35875,
      "nuttall": 0.355768, "blackmannuttall": 0.3635819, "flattop": 0.21557895}

def parzen_model(N):
    n = np.arange(N, dtype=float)
    x = np.abs(n - (N - 1) / 2) / (N / 2)
    fromEnd = np.minimum(n, N - 1 - n)
    return np.where(fromEnd < N // 4, 2 * (1 - x) ** 3, 1 - 6 * x ** 2 * (1 - x))

def answer(name, N):
    if name in COSINE:
        return 1 / A0[name], COSINE[name](N)
    if name == "bartlett":
        return (N / (N / 2 - 1) if N > 2 else 1.0), sw.bartlett(N)
    if name == "welch":
        n = np.arange(N, dtype=float)
        c = (N - 1) / 2
        return 1.5, 1 - ((n - c) / c) ** 2
    if name == "parzen":
        return 8 / 3, parzen_model(N)
    if name == "parzen-scipy":
        return 8 / 3, sw.parzen(N)
    if name.startswith("gaussian:"):
        a = float(name[9:])
        return np.sqrt(2) * a / (erf(a / np.sqrt(2)) * np.sqrt(np.pi)), \
            sw.gaussian(N, std=(N - 1) / (2 * a))
    raise ValueError(name)

for line in sys.stdin.read().split("\n"):
    if line:
        name, N = line.split()
        gain, w = answer(name, int(N))
        print(float.hex(float(gain)), " ".join(float.hex(float(v)) for v in w))
)PY";

// The weights are kept without the gain, so one answer serves both the plain and the normalised
// comparison.
struct OracleWindow {
  double gain;
  std::vector<double> w;
};

// Starts at 2 because the Welch model divides by (N - 1) / 2, which is 0 for one sample;
// SingleSampleWeighsOne covers that count. The list has 200 entries, 199 from the loop and one
// long count, and oracle() uses this length as its row stride.
std::vector<uint64_t> oracleCounts() {
  std::vector<uint64_t> counts;
  for (uint64_t n = 2; n <= 200; ++n)
    counts.push_back(n);
  counts.push_back(5001);  // split over every pool thread
  return counts;
}

// Asks Python once for the whole test program: importing scipy is slow.
const std::vector<std::string>& oracleNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const Window& window : windows)
      all.push_back(window.name);
    // Appended last, so the names before it keep the same index as their rows in the table.
    all.push_back("parzen-scipy");
    return all;
  }();
  return names;
}

// Returns the stored answer for one name and count. The first call sends all requests in a single
// Python run, and later calls only compute an index. The name must come from oracleNames() and the
// count from oracleCounts(), since the two searches below stop only at a match.
const OracleWindow& oracle(const std::string& name, uint64_t count) {
  static const std::vector<OracleWindow> answers = [] {
    std::ostringstream requests;
    for (const std::string& name : oracleNames())
      for (uint64_t n : oracleCounts())
        requests << name << ' ' << n << '\n';
    std::vector<OracleWindow> all;
    for (std::vector<double>& row :
         Zorvan::Test::numberRows(Zorvan::Test::runPython(scipyWindowScript, requests.str()))) {
      // The script prints the gain in front of the weights. It is read and then removed, so that
      // w[n] belongs to sample n.
      const double gain = row.at(0);
      row.erase(row.begin());
      all.push_back({gain, std::move(row)});
    }
    return all;
  }();
  const std::vector<uint64_t> counts = oracleCounts();
  size_t index = 0;
  while (oracleNames()[index] != name)
    ++index;
  size_t position = 0;
  while (counts[position] != count)
    ++position;
  // Requests were written name by name with all counts inside, so answers lie in the same order.
  // For "hamming" (index 1) and count 4 (position 2) this is 1 * 200 + 2 = 202.
  return answers.at(index * counts.size() + position);
}

// A fixed seed gives the same values on each call, so a failure can be repeated. The draws are
// made in double and then converted, so float and double tests with one seed see the same numbers
// up to rounding.
template <typename T>
std::vector<T> samples(uint64_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<T> values(count);
  for (T& v : values)
    v = static_cast<T>(uniform(generator));
  return values;
}

// Picks the table column for T. The two members have different types, so the choice must be made
// at compile time.
template <typename T>
WindowExport<T> exportOf(const Window& window) {
  if constexpr (sizeof(T) == 4)
    return window.f32;
  else
    return window.f64;
}

// Runs the window into a separate array. A nonzero status is recorded as a failure but does not
// stop the test, and dst is returned anyway.
template <typename T>
std::vector<T> applied(const Window& window, const std::vector<T>& src, bool normalise) {
  std::vector<T> dst(src.size());
  EXPECT_EQ(exportOf<T>(window)(src.data(), dst.data(), src.size(), normalise ? 1 : 0), 0);
  return dst;
}

// The data comes in by value, so overwriting it leaves the caller's samples intact for the
// comparison with the separate run.
template <typename T>
std::vector<T> appliedInPlace(const Window& window, std::vector<T> data, bool normalise) {
  EXPECT_EQ(exportOf<T>(window)(data.data(), data.data(), data.size(), normalise ? 1 : 0), 0);
  return data;
}

class Windows : public testing::Test {
protected:
  void SetUp() override { zorvan_m_init(); }
  void TearDown() override {
    // Runs after failed expectations too, so a thread count such as 8 set inside a test does not
    // carry over. It comes before the library is shut down.
    Zorvan::Tp::setConcurrencyForTesting(0);
    zorvan_m_fini();
  }

  // Applies the window to random samples and compares each result with sample times oracle weight,
  // times the gain when normalising. The oracle name is a separate argument because the Parzen
  // window is checked against two references.
  template <typename T>
  void compareWithOracle(const Window& window, const std::string& oracleName, uint64_t count,
                         double tolerance) {
    const OracleWindow& expected = oracle(oracleName, count);
    const std::vector<T> src = samples<T>(count, static_cast<uint32_t>(count));
    for (bool normalise : {false, true}) {
      const std::vector<T> dst = applied(window, src, normalise);
      const double g = normalise ? expected.gain : 1.0;
      double worst = 0;
      uint64_t worstAt = 0;
      for (uint64_t n = 0; n < count; ++n) {
        // The expected value is formed in double from the sample as T holds it. For float, the
        // rounding of the input is therefore on both sides and does not count as an error of the
        // window.
        const double error =
            std::abs(static_cast<double>(dst[n]) - static_cast<double>(src[n]) * expected.w[n] * g);
        if (!(error <= worst)) {
          worst = error;
          worstAt = n;
        }
      }
      EXPECT_LE(worst, tolerance) << oracleName << " N=" << count << " normalise=" << normalise
                                  << " worst at " << worstAt << " (" << sizeof(T) * 8 << " bit)";
    }
  }
};

// The tolerances are absolute. Samples lie within -1 to 1, so they bound the error directly, and
// they are not widened for the normalised run, where flattop multiplies by about 4.64.
TEST_F(Windows, AgreeWithScipyAndTheModels) {
  for (const Window& window : windows) {
    for (uint64_t count : oracleCounts()) {
      compareWithOracle<double>(window, window.name, count, 1e-14);
      compareWithOracle<float>(window, window.name, count, 1e-6);
    }
  }
}

TEST_F(Windows, ParzenAgreesWithScipyWhereScipySplitsAlike) {
  const Window& parzen = windows[9];
  // Guards the lookup by position: if the rows are reordered, the test stops here instead of
  // comparing another window with Parzen's values.
  ASSERT_STREQ(parzen.name, "parzen");
  for (uint64_t count : oracleCounts()) {
    // For N = 7 the model gives the outer formula to floor(7 / 4) = 1 sample at each end, while
    // scipy gives it to those more than 1.5 from the centre 3, so samples 0 and 1. Sample 1 then
    // differs, and such counts are left out.
    if (count % 4 != 3) {
      compareWithOracle<double>(parzen, "parzen-scipy", count, 1e-14);
      compareWithOracle<float>(parzen, "parzen-scipy", count, 1e-6);
    }
  }
}

// The end samples of a cosine sum are a0 - a1 + a2 - a3 (+ a4) as double
// arithmetic gives them, not rounded to 0.
TEST_F(Windows, CosineSumEndsAreTheCoefficientSums) {
  // Compared with EXPECT_EQ, so the order of the additions in the library matters. Nuttall's
  // coefficients sum to exactly 0 on paper (0.355768 - 0.487396 + 0.144232 - 0.012604), yet double
  // arithmetic leaves about -2.4e-17, and that remainder is expected.
  const struct {
    WindowExport<double> window;
    double end;
  } cases[] = {
      {zorvan_m_window_hanning_f64, 0.0},
      {zorvan_m_window_hamming_f64, 0.08000000000000002},
      {zorvan_m_window_blackman_f64, -1.3877787807814457e-17},
      {zorvan_m_window_blackmanharris_f64, 6.0000000000001025e-05},
      {zorvan_m_window_nuttall_f64, -2.42861286636753e-17},
      {zorvan_m_window_blackmannuttall_f64, 0.0003628000000000381},
      {zorvan_m_window_flattop_f64, -0.0004210510000000013},
  };
  for (const auto& c : cases) {
    for (uint64_t count : {2u, 9u, 1000u}) {
      // With an input of ones and no normalising, the output is the weight itself. Count 2 is the
      // case where both samples are ends.
      const std::vector<double> ones(count, 1.0);
      std::vector<double> dst(count);
      c.window(ones.data(), dst.data(), count, 0);
      EXPECT_EQ(dst.front(), c.end) << count;
      EXPECT_EQ(dst.back(), c.end) << count;
    }
  }
}

template <typename T>
std::vector<T> onWindow(const Window& window, std::vector<T> src, bool normalise) {
  return applied(window, src, normalise);
}

TEST_F(Windows, ExactValuesOfShortWindows) {
  const Window& hanning = windows[0];
  const Window& bartlett = windows[7];
  const Window& welch = windows[8];
  const Window& parzen = windows[9];
  const std::vector<double> three{1.0, 1.0, 1.0};
  for (const Window* w : {&hanning, &welch, &bartlett}) {
    EXPECT_EQ(onWindow<double>(*w, three, false), (std::vector<double>{0, 1, 0})) << w->name;
    EXPECT_EQ(onWindow<float>(*w, {1, 1, 1}, false), (std::vector<float>{0, 1, 0})) << w->name;
  }
  // The factor is N / (N / 2 - 1), for N = 3 that is 3 / 0.5 = 6, and it falls on the middle
  // weight 1.
  EXPECT_EQ(onWindow<double>(bartlett, three, true), (std::vector<double>{0, 6, 0}));
  EXPECT_EQ(onWindow<float>(bartlett, {1, 1, 1}, true), (std::vector<float>{0, 6, 0}));
  // Two Bartlett samples are 0 with or without normalise (the factor would
  // divide by 0).
  EXPECT_EQ(onWindow<double>(bartlett, {1, 1}, true), (std::vector<double>{0, 0}));
  EXPECT_EQ(onWindow<float>(bartlett, {1, 1}, true), (std::vector<float>{0, 0}));
  // For N = 4 the distances from the centre, divided by N / 2, are 0.75 and 0.25. The ends give 2
  // * 0.25^3 = 0.03125 and the inner pair 1 - 6 * 0.0625 * 0.75 = 0.71875, all exact in binary.
  EXPECT_EQ(onWindow<double>(parzen, {1, 1, 1, 1}, false),
            (std::vector<double>{0.03125, 0.71875, 0.71875, 0.03125}));
  EXPECT_EQ(onWindow<float>(parzen, {1, 1, 1, 1}, false),
            (std::vector<float>{0.03125f, 0.71875f, 0.71875f, 0.03125f}));
}

TEST_F(Windows, GaussianEndsAndFactor) {
  const std::vector<double> ones(5, 1.0);
  std::vector<double> plain(5), normalised(5);
  zorvan_m_window_gaussian_f64(ones.data(), plain.data(), 5, 0, 2.5);
  zorvan_m_window_gaussian_f64(ones.data(), normalised.data(), 5, 1, 2.5);
  // The ends lie alpha standard deviations from the centre, so the weight is exp(-alpha^2 / 2),
  // here exp(-6.25 / 2) = exp(-3.125).
  EXPECT_EQ(plain.front(), std::exp(-3.125));
  EXPECT_EQ(plain.back(), std::exp(-3.125));
  EXPECT_EQ(plain[2], 1.0);
  // The centre weighs 1, so this sample shows the factor alone.
  EXPECT_NEAR(normalised[2], 2.01979591532828, 1e-14);
  // At alpha 0 the window is flat and its factor is its limit 1.
  std::vector<double> flat(5);
  // The factor's formula would be 0 / 0 here, as both alpha and erf(0) are 0, so this value needs
  // its own handling.
  zorvan_m_window_gaussian_f64(ones.data(), flat.data(), 5, 1, 0.0);
  EXPECT_EQ(flat, ones);
  std::vector<float> flat32(5);
  const std::vector<float> ones32(5, 1.0f);
  zorvan_m_window_gaussian_f32(ones32.data(), flat32.data(), 5, 1, 0.0f);
  EXPECT_EQ(flat32, ones32);
}

// A single sample weighs 1 and takes the window's usual factor; Bartlett's
// factor is 1 there.
TEST_F(Windows, SingleSampleWeighsOne) {
  // One gain per row of the table, in its order. For the cosine sums it is 1 / a0, such as 1 /
  // 0.54 = 1.85 for Hamming. The final 0.0 means that no value is given for that Gaussian; its
  // result is only required to be finite.
  const double gains[] = {2.0, 1.8518518518518516, 2.380952380952381, 2.787456445993031,
                          2.8108205347304986, 2.7504119429487552, 4.638671818375588, 1.0, 1.5,
                          2.6666666666666665, 2.01979591532828, 0.0};
  for (size_t i = 0; i < std::size(windows); ++i) {
    const Window& window = windows[i];
    const double half = 0.5;
    EXPECT_EQ(onWindow<double>(window, {half}, false)[0], half) << window.name;
    EXPECT_EQ(onWindow<float>(window, {0.5f}, false)[0], 0.5f) << window.name;
    const double normalised = onWindow<double>(window, {half}, true)[0];
    if (gains[i] != 0.0) {
      EXPECT_NEAR(normalised, half * gains[i], 1e-14) << window.name;
    }
    EXPECT_TRUE(std::isfinite(normalised)) << window.name;
    EXPECT_TRUE(std::isfinite(onWindow<float>(window, {0.5f}, true)[0])) << window.name;
  }
}

// With count 0 a null source is accepted and the call still succeeds. The canary 123.25 is exact
// in float and double, so any write to it shows in a plain comparison.
TEST_F(Windows, CountZeroTouchesNothing) {
  for (const Window& window : windows) {
    for (bool normalise : {false, true}) {
      double canary64 = 123.25;
      float canary32 = 123.25f;
      EXPECT_EQ(window.f64(nullptr, &canary64, 0, normalise), 0);
      EXPECT_EQ(window.f32(nullptr, &canary32, 0, normalise), 0);
      EXPECT_EQ(canary64, 123.25) << window.name;
      EXPECT_EQ(canary32, 123.25f) << window.name;
    }
  }
}

// In place runs the plain loops; separate arrays, shifted off any alignment,
// take the SIMD steps of Bartlett and Welch. Both must agree bit for bit.
template <typename T>
void expectInPlaceEqualsSeparate(const Window& window) {
  // The small counts cover lengths that leave different remainders after a SIMD step, or are too
  // short for one; 1000 and 1001 add a long even and a long odd run.
  for (uint64_t count : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 31u, 1000u, 1001u}) {
    const std::vector<T> src = samples<T>(count, 7);
    // One spare element in front lets the data start at index 1, one element past the start of the
    // allocation.
    std::vector<T> shifted(count + 1);
    std::copy(src.begin(), src.end(), shifted.begin() + 1);
    for (bool normalise : {false, true}) {
      std::vector<T> separate(count + 1);
      exportOf<T>(window)(shifted.data() + 1, separate.data() + 1, count, normalise);
      // Drops the spare element so that length and positions match the in-place result.
      separate.erase(separate.begin());
      EXPECT_TRUE(bitIdentical(appliedInPlace(window, src, normalise), separate))
          << window.name << " N=" << count << " normalise=" << normalise;
    }
  }
}

TEST_F(Windows, InPlaceIsBitIdenticalToSeparateArrays) {
  for (const Window& window : windows) {
    expectInPlaceEqualsSeparate<float>(window);
    expectInPlaceEqualsSeparate<double>(window);
  }
}

TEST_F(Windows, PoolThreadCountNeverChangesASample) {
  for (const Window& window : windows) {
    if (!window.cosineSum)
      continue;
    // With 2 and 3 samples there are fewer samples than the 8 threads; 17 and 1001 divide evenly
    // by none of 2, 3 and 8, so the shares cannot be equal.
    for (uint64_t count : {2u, 3u, 17u, 1001u}) {
      const std::vector<double> src64 = samples<double>(count, 3);
      const std::vector<float> src32 = samples<float>(count, 3);
      // The single-thread result is the reference. The count must be set before each call to
      // applied, since it is state shared by the whole pool.
      Zorvan::Tp::setConcurrencyForTesting(1);
      const std::vector<double> one64 = applied(window, src64, true);
      const std::vector<float> one32 = applied(window, src32, true);
      for (uint64_t threads : {2u, 3u, 8u}) {
        Zorvan::Tp::setConcurrencyForTesting(threads);
        EXPECT_TRUE(bitIdentical(applied(window, src64, true), one64))
            << window.name << " N=" << count << " threads=" << threads;
        EXPECT_TRUE(bitIdentical(applied(window, src32, true), one32))
            << window.name << " N=" << count << " threads=" << threads;
      }
    }
  }
}

}  // namespace
