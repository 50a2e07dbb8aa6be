// Linear histograms: the worked examples, the counter rules, and
// np.histogram on integer data as the outside truth.
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

TEST(Histogram, WorkedExamples) {
  const uint8_t data[] = {0, 9, 10, 19, 20};
  uint32_t bins[2] = {};
  uint32_t under = 0, over = 0;
  EXPECT_EQ(zorvan_m_histogram_lin_1d_u8u32(data, 5, 0, 20, bins, 2, &under, &over), 5u);
  EXPECT_EQ(bins[0], 2u);
  EXPECT_EQ(bins[1], 3u);  // 20, the maximum, by the clamp

  uint32_t fresh[2] = {};
  EXPECT_EQ(zorvan_m_histogram_lin_1d_u8u32(data, 5, 5, 20, fresh, 2, nullptr, nullptr), 4u);
  EXPECT_EQ(fresh[0] + fresh[1], 4u);

  const int16_t shorts[] = {-3, 7, 12, 5, 10};
  uint64_t wide[3] = {};
  EXPECT_EQ(zorvan_m_histogram_lin_1d_i16u64(shorts, 5, 10, 5, wide, 3, nullptr, nullptr), 0u);
  EXPECT_EQ(wide[0] + wide[1] + wide[2], 0u);
  uint64_t below = 0, above = 0;
  EXPECT_EQ(zorvan_m_histogram_lin_1d_i16u64(shorts, 5, 10, 5, wide, 3, &below, &above), 5u);
  EXPECT_EQ(below + above, 5u);

  // Minimum equal to maximum: the samples equal to them go to the last bin.
  const uint16_t flat[] = {4, 4, 3, 5};
  uint16_t flatBins[3] = {};
  EXPECT_EQ(zorvan_m_histogram_lin_1d_u16u16(flat, 4, 4, 4, flatBins, 3, nullptr, nullptr), 2u);
  EXPECT_EQ(flatBins[2], 2u);

  // A u16 counter wraps; existing counts are kept and added to.
  const uint8_t one[] = {1, 1};
  uint16_t full[1] = {65535};
  uint16_t underflow = 7;
  const uint8_t mixed[] = {1, 0};
  EXPECT_EQ(zorvan_m_histogram_lin_1d_u8u16(one, 1, 1, 2, full, 1, nullptr, nullptr), 1u);
  EXPECT_EQ(full[0], 0u);
  EXPECT_EQ(zorvan_m_histogram_lin_1d_u8u16(mixed, 2, 1, 2, full, 1, &underflow, nullptr), 2u);
  EXPECT_EQ(full[0], 1u);
  EXPECT_EQ(underflow, 8u);

  // The f32 index comes from (0.3f - 0) in single precision over the double
  // width 0.1 (float 1 / 10 bins): 0.30000001192... / 0.1 = 3.0000001...
  const float point3[] = {0.3f};
  uint32_t tenths[10] = {};
  EXPECT_EQ(zorvan_m_histogram_lin_1d_f32u32(point3, 1, 0.0f, 1.0f, tenths, 10, nullptr, nullptr), 1u);
  EXPECT_EQ(tenths[3], 1u);

  // Count 0 touches nothing.
  EXPECT_EQ(zorvan_m_histogram_lin_1d_u8u32(nullptr, 0, 0, 1, nullptr, 1, nullptr, nullptr), 0u);
}

TEST(Histogram, ResultCountsWhatWasCountedSomewhere) {
  const double data[] = {-1, 0, 0.5, 1, 2};
  uint32_t bins[2];
  uint32_t under, over;
  auto run = [&](uint32_t* u, uint32_t* o) {
    bins[0] = bins[1] = under = over = 0;
    return zorvan_m_histogram_lin_1d_f64u32(data, 5, 0.0, 1.0, bins, 2, u, o);
  };
  EXPECT_EQ(run(&under, &over), 5u);
  EXPECT_EQ(run(nullptr, &over), 4u);   // at or above the minimum
  EXPECT_EQ(run(&under, nullptr), 4u);  // at or below the maximum
  EXPECT_EQ(run(nullptr, nullptr), 3u);
  EXPECT_EQ(bins[0], 1u);
  EXPECT_EQ(bins[1], 2u);
}

TEST(Histogram, NaNGoesToTheLastBinAndZeroBinsCountNothingInRange) {
  const float data[] = {NAN, 0.25f, 2.0f};
  uint64_t bins[4] = {};
  uint64_t over = 0;
  EXPECT_EQ(zorvan_m_histogram_lin_1d_f32u64(data, 3, 0.0f, 1.0f, bins, 4, nullptr, &over), 3u);
  EXPECT_EQ(bins[3], 1u);
  EXPECT_EQ(bins[1], 1u);
  EXPECT_EQ(over, 1u);

  uint64_t none = 0;
  over = 0;
  EXPECT_EQ(zorvan_m_histogram_lin_1d_f32u64(data, 3, 0.0f, 1.0f, &none, 0, nullptr, &over), 1u);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(over, 1u);
}

// np.histogram with an explicit range counts what lies in [min, max] into
// equal bins, the last one closed; below and above are counted separately.
TEST(Histogram, NumpyAgreesOnIntegerData) {
  std::mt19937 rng(8);
  struct Case {
    const char* type;
    std::vector<int> data;
    int minimum, maximum;
    unsigned bins;
  };
  std::vector<Case> cases;
  const struct {
    const char* type;
    int lo, hi;
  } types[] = {{"i16", -32768, 32767}, {"u8", 0, 255}, {"u16", 0, 65535}};
  for (const auto& t : types) {
    for (int k = 0; k < 20; ++k) {
      Case c{t.type, {}, 0, 0, 1 + static_cast<unsigned>(rng() % 40)};
      std::uniform_int_distribution<int> value(t.lo, t.hi);
      int a = value(rng), b = value(rng);
      if (a > b)
        std::swap(a, b);
      if (k % 4 == 0)
        a = t.lo, b = t.hi;
      c.minimum = a;
      c.maximum = b;
      const int n = 1 + static_cast<int>(rng() % 2000);
      std::uniform_int_distribution<int> near(std::max(t.lo, a - (b - a) / 4), std::min(t.hi, b + (b - a) / 4));
      for (int i = 0; i < n; ++i)
        c.data.push_back(near(rng));
      if (a == b)
        continue;
      cases.push_back(std::move(c));
    }
  }
  std::string input;
  for (const Case& c : cases) {
    input += std::string(c.type) + " " + std::to_string(c.minimum) + " " +
             std::to_string(c.maximum) + " " + std::to_string(c.bins);
    for (int x : c.data)
      input += " " + std::to_string(x);
    input += "\n";
  }
  const std::string answers = Zorvan::Test::runPython(R"(
import sys
import numpy as np
for line in sys.stdin:
    f = [int(v) if i else v for i, v in enumerate(line.split())]
    x = np.array(f[4:], dtype={'i16': np.int16, 'u8': np.uint8, 'u16': np.uint16}[f[0]])
    counts, _ = np.histogram(x, bins=f[3], range=(f[1], f[2]))
    print(int((x < f[1]).sum()), int((x > f[2]).sum()), ' '.join(str(int(c)) for c in counts))
)", input);
  std::istringstream in(answers);
  for (const Case& c : cases) {
    uint64_t wantUnder, wantOver;
    in >> wantUnder >> wantOver;
    std::vector<uint64_t> want(c.bins);
    for (auto& w : want)
      in >> w;
    std::vector<uint32_t> bins(c.bins, 0);
    uint32_t under = 0, over = 0;
    uint64_t counted = 0;
    const std::string type = c.type;
    if (type == "i16") {
      std::vector<int16_t> d(c.data.begin(), c.data.end());
      counted = zorvan_m_histogram_lin_1d_i16u32(d.data(), d.size(), c.minimum, c.maximum,
                                                 bins.data(), c.bins, &under, &over);
    } else if (type == "u8") {
      std::vector<uint8_t> d(c.data.begin(), c.data.end());
      counted = zorvan_m_histogram_lin_1d_u8u32(d.data(), d.size(), c.minimum, c.maximum,
                                                bins.data(), c.bins, &under, &over);
    } else {
      std::vector<uint16_t> d(c.data.begin(), c.data.end());
      counted = zorvan_m_histogram_lin_1d_u16u32(d.data(), d.size(), c.minimum, c.maximum,
                                                 bins.data(), c.bins, &under, &over);
    }
    SCOPED_TRACE(type + " [" + std::to_string(c.minimum) + ", " + std::to_string(c.maximum) +
                 "] bins " + std::to_string(c.bins));
    EXPECT_EQ(counted, c.data.size());
    EXPECT_EQ(under, wantUnder);
    EXPECT_EQ(over, wantOver);
    for (unsigned k = 0; k < c.bins; ++k)
      EXPECT_EQ(bins[k], want[k]) << "bin " << k;
  }
}
