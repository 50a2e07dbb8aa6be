// Linear histograms: the worked examples, the counter rules, and
// np.histogram on integer data as the outside truth.
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// A sample's bin is its distance from the minimum divided by the bin width, cut to an integer and
// clamped to the last bin. The first call has width 20 / 2 = 10: 0 and 9 land in bin 0, 10 and 19
// in bin 1, and 20 gives index 2, which the clamp moves to 1.
TEST(Histogram, WorkedExamples) {
  const uint8_t data[] = {0, 9, 10, 19, 20};
  uint32_t bins[2] = {};
  uint32_t under = 0, over = 0;
  EXPECT_EQ(zorvan_m_histogram_lin_1d_u8u32(data, 5, 0, 20, bins, 2, &under, &over), 5u);
  EXPECT_EQ(bins[0], 2u);
  EXPECT_EQ(bins[1], 3u);  // 20, the maximum, by the clamp

  uint32_t fresh[2] = {};
  // The sample 0 lies below the minimum 5 and has no under counter to go to, so it is missing from
  // the result as well: 5 samples give 4.
  EXPECT_EQ(zorvan_m_histogram_lin_1d_u8u32(data, 5, 5, 20, fresh, 2, nullptr, nullptr), 4u);
  EXPECT_EQ(fresh[0] + fresh[1], 4u);

  // With the minimum 10 above the maximum 5 no sample can be in range: -3, 7 and 5 are below 10,
  // while 12 and 10 are above 5. Without counters the result is therefore 0.
  const int16_t shorts[] = {-3, 7, 12, 5, 10};
  uint64_t wide[3] = {};
  EXPECT_EQ(zorvan_m_histogram_lin_1d_i16u64(shorts, 5, 10, 5, wide, 3, nullptr, nullptr), 0u);
  EXPECT_EQ(wide[0] + wide[1] + wide[2], 0u);
  uint64_t below = 0, above = 0;
  EXPECT_EQ(zorvan_m_histogram_lin_1d_i16u64(shorts, 5, 10, 5, wide, 3, &below, &above), 5u);
  // The sample 7 is both below 10 and above 5 but must be counted once, so the two counters add up
  // to 5 and not 6. The test leaves open which of them takes it.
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
  // Adding one to 65535 leaves 0 in the bin, yet the result still reports one counted sample,
  // because the result is separate from the u16 counters.
  EXPECT_EQ(zorvan_m_histogram_lin_1d_u8u16(one, 1, 1, 2, full, 1, nullptr, nullptr), 1u);
  EXPECT_EQ(full[0], 0u);
  // The sample 1 raises the bin from 0 to 1 and the sample 0 raises the under counter from 7 to 8,
  // so a caller who wants fresh counts must clear the bins and both counters first.
  EXPECT_EQ(zorvan_m_histogram_lin_1d_u8u16(mixed, 2, 1, 2, full, 1, &underflow, nullptr), 2u);
  EXPECT_EQ(full[0], 1u);
  EXPECT_EQ(underflow, 8u);

  // The f32 index comes from (0.3f - 0) in single precision over the double
  // width 0.1 (float 1 / 10 bins): 0.30000001192... / 0.1 = 3.0000001...
  const float point3[] = {0.3f};
  uint32_t tenths[10] = {};
  EXPECT_EQ(zorvan_m_histogram_lin_1d_f32u32(point3, 1, 0.0f, 1.0f, tenths, 10, nullptr, nullptr), 1u);
  // In double precision 0.3 / 0.1 is 2.9999999999999996, which would be cut to bin 2. The float
  // sample is slightly above 0.3 and so reaches bin 3.
  EXPECT_EQ(tenths[3], 1u);

  // Count 0 touches nothing.
  EXPECT_EQ(zorvan_m_histogram_lin_1d_u8u32(nullptr, 0, 0, 1, nullptr, 1, nullptr, nullptr), 0u);
}

TEST(Histogram, ResultCountsWhatWasCountedSomewhere) {
  const double data[] = {-1, 0, 0.5, 1, 2};
  uint32_t bins[2];
  uint32_t under, over;
  auto run = [&](uint32_t* u, uint32_t* o) {
    // The kernel adds to its counters, so each run has to start from zero; this is also the first
    // time these variables get a value.
    bins[0] = bins[1] = under = over = 0;
    return zorvan_m_histogram_lin_1d_f64u32(data, 5, 0.0, 1.0, bins, 2, u, o);
  };
  EXPECT_EQ(run(&under, &over), 5u);
  // A null counter drops its side from the result: without the under counter the sample -1 is
  // lost, and 5 becomes 4.
  EXPECT_EQ(run(nullptr, &over), 4u);   // at or above the minimum
  EXPECT_EQ(run(&under, nullptr), 4u);  // at or below the maximum
  EXPECT_EQ(run(nullptr, nullptr), 3u);
  // The bins are those of the last run. With width 0.5, the sample 0 goes to bin 0, 0.5 goes to
  // bin 1, and 1 gives index 2, clamped to 1.
  EXPECT_EQ(bins[0], 1u);
  EXPECT_EQ(bins[1], 2u);
}

TEST(Histogram, NaNGoesToTheLastBinAndZeroBinsCountNothingInRange) {
  const float data[] = {NAN, 0.25f, 2.0f};
  uint64_t bins[4] = {};
  uint64_t over = 0;
  // NaN compares neither below the minimum nor above the maximum, so it is treated as in range and
  // ends in bin 3. The sample 0.25 sits exactly on an edge, 0.25 / 0.25 = 1, and belongs to the
  // upper bin.
  EXPECT_EQ(zorvan_m_histogram_lin_1d_f32u64(data, 3, 0.0f, 1.0f, bins, 4, nullptr, &over), 3u);
  EXPECT_EQ(bins[3], 1u);
  EXPECT_EQ(bins[1], 1u);
  EXPECT_EQ(over, 1u);

  uint64_t none = 0;
  over = 0;
  // With zero bins the NaN and 0.25 have nowhere to go and are left out of the result; only 2.0 is
  // counted, as over. The pointer is valid, so a stray write would show up in none.
  EXPECT_EQ(zorvan_m_histogram_lin_1d_f32u64(data, 3, 0.0f, 1.0f, &none, 0, nullptr, &over), 1u);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(over, 1u);
}

// np.histogram with an explicit range counts what lies in [min, max] into
// equal bins, the last one closed; below and above are counted separately.
// Every sample type meets every bin type. Float cases use a range of a power of
// two split into a power of two of bins and samples on eighths, so that every
// bin edge is exact and numpy's arithmetic and ours cannot round apart.
namespace {

// Samples and bounds are kept as double whatever the type, which is exact for the 16-bit and
// smaller integers and for the eighths of the float cases.
struct HistogramCase {
  const char* type;
  std::vector<double> data;
  double minimum, maximum;
  unsigned bins;
};

// All counts are widened to 64 bits so that one expected answer can be compared with the u16, u32
// and u64 results alike.
struct HistogramAnswer {
  uint64_t counted = 0, under = 0, over = 0;
  std::vector<uint64_t> bins;
};

template <typename Sample, typename Bin>
using HistogramKernel = uint64_t (*)(const Sample*, uint64_t, Sample, Sample, Bin*, uint64_t, Bin*,
                                     Bin*);

template <typename Sample, typename Bin>
HistogramAnswer countWith(HistogramKernel<Sample, Bin> kernel, const HistogramCase& c) {
  std::vector<Sample> data;
  for (double x : c.data)
    data.push_back(static_cast<Sample>(x));
  std::vector<Bin> bins(c.bins, 0);
  // Cases hold at most 2000 samples, so even a u16 counter cannot wrap here and the comparison
  // with numpy stays exact.
  Bin under = 0, over = 0;
  HistogramAnswer answer;
  answer.counted = kernel(data.data(), data.size(), static_cast<Sample>(c.minimum),
                          static_cast<Sample>(c.maximum), bins.data(), c.bins, &under, &over);
  answer.under = under;
  answer.over = over;
  answer.bins.assign(bins.begin(), bins.end());
  return answer;
}

struct HistogramPair {
  const char* sample;
  const char* bin;
  HistogramAnswer (*count)(const HistogramCase&);
};

// Taking the kernel as a template argument gives every sample and bin type the same plain function
// signature, which lets the table below hold them all.
template <typename Sample, typename Bin, HistogramKernel<Sample, Bin> kernel>
HistogramAnswer count(const HistogramCase& c) {
  return countWith<Sample, Bin>(kernel, c);
}

// The sample names must match the type strings of the cases and the keys of the Python dictionary,
// since they decide which kernels a case is run on.
const HistogramPair histogramPairs[] = {
    {"i16", "u16", count<int16_t, uint16_t, zorvan_m_histogram_lin_1d_i16u16>},
    {"i16", "u32", count<int16_t, uint32_t, zorvan_m_histogram_lin_1d_i16u32>},
    {"i16", "u64", count<int16_t, uint64_t, zorvan_m_histogram_lin_1d_i16u64>},
    {"u8", "u16", count<uint8_t, uint16_t, zorvan_m_histogram_lin_1d_u8u16>},
    {"u8", "u32", count<uint8_t, uint32_t, zorvan_m_histogram_lin_1d_u8u32>},
    {"u8", "u64", count<uint8_t, uint64_t, zorvan_m_histogram_lin_1d_u8u64>},
    {"u16", "u16", count<uint16_t, uint16_t, zorvan_m_histogram_lin_1d_u16u16>},
    {"u16", "u32", count<uint16_t, uint32_t, zorvan_m_histogram_lin_1d_u16u32>},
    {"u16", "u64", count<uint16_t, uint64_t, zorvan_m_histogram_lin_1d_u16u64>},
    {"f32", "u16", count<float, uint16_t, zorvan_m_histogram_lin_1d_f32u16>},
    {"f32", "u32", count<float, uint32_t, zorvan_m_histogram_lin_1d_f32u32>},
    {"f32", "u64", count<float, uint64_t, zorvan_m_histogram_lin_1d_f32u64>},
    {"f64", "u16", count<double, uint16_t, zorvan_m_histogram_lin_1d_f64u16>},
    {"f64", "u32", count<double, uint32_t, zorvan_m_histogram_lin_1d_f64u32>},
    {"f64", "u64", count<double, uint64_t, zorvan_m_histogram_lin_1d_f64u64>},
};

std::vector<HistogramCase> integerCases(std::mt19937& rng, const char* type, int lo, int hi) {
  std::vector<HistogramCase> cases;
  for (int k = 0; k < 20; ++k) {
    std::uniform_int_distribution<int> value(lo, hi);
    int a = value(rng), b = value(rng);
    if (a > b)
      std::swap(a, b);
    if (k % 4 == 0)
      a = lo, b = hi;
    HistogramCase c{type, {}, double(a), double(b), 1 + static_cast<unsigned>(rng() % 40)};
    const int n = 1 + static_cast<int>(rng() % 2000);
    // Samples reach a quarter of the range past either end, cut to the limits of the type. For u8
    // and the range 100 to 200 they run from 75 to 225.
    std::uniform_int_distribution<int> near(std::max(lo, a - (b - a) / 4), std::min(hi, b + (b - a) / 4));
    for (int i = 0; i < n; ++i)
      c.data.push_back(near(rng));
    // Equal ends are left out because np.histogram widens such a range, while the kernel puts the
    // equal samples into the last bin.
    if (a != b)
      cases.push_back(std::move(c));
  }
  return cases;
}

std::vector<HistogramCase> floatCases(std::mt19937& rng, const char* type) {
  std::vector<HistogramCase> cases;
  for (int k = 0; k < 20; ++k) {
    const int rangeLog = static_cast<int>(rng() % 10);
    const double width = std::ldexp(1.0, rangeLog);
    const double minimum = static_cast<int>(rng() % 2001) - 1000;
    // The number of bins is at most 8 times the width, so no bin is narrower than an eighth. With
    // rangeLog 2 the width is 4 and there are up to 32 bins.
    HistogramCase c{type, {}, minimum, minimum + width, 1u << (rng() % (rangeLog + 4))};
    const int n = 1 + static_cast<int>(rng() % 2000);
    // Eighths from a quarter of the range below to a quarter above.
    std::uniform_int_distribution<int> eighths(static_cast<int>(-2 * width), static_cast<int>(10 * width));
    for (int i = 0; i < n; ++i)
      c.data.push_back(minimum + eighths(rng) / 8.0);
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace

// All cases go to one Python process as lines of text, and its answers are read back in the same
// order. Each case then runs on every kernel of its sample type, one for each bin type.
TEST(Histogram, NumpyAgreesOnEverySampleAndBinType) {
  std::mt19937 rng(8);
  std::vector<HistogramCase> cases;
  for (auto&& more : {integerCases(rng, "i16", -32768, 32767), integerCases(rng, "u8", 0, 255),
                      integerCases(rng, "u16", 0, 65535), floatCases(rng, "f32"), floatCases(rng, "f64")})
    cases.insert(cases.end(), more.begin(), more.end());
  std::string input;
  for (const HistogramCase& c : cases) {
    std::ostringstream line;
    // Seventeen significant digits bring a double back unchanged from its decimal text.
    line.precision(17);
    line << c.type << ' ' << c.minimum << ' ' << c.maximum << ' ' << c.bins;
    for (double x : c.data)
      line << ' ' << x;
    input += line.str() + "\n";
  }
  const std::string answers = Zorvan::Test::runPython(R"(
import sys
import numpy as np
types = {'i16': np.int16, 'u8': np.uint8, 'u16': np.uint16, 'f32': np.float32, 'f64': np.float64}
for line in sys.stdin:
    f = line.split()
    x = np.array([float(v) for v in f[4:]]).astype(types[f[0]])
    lo, hi = float(f[1]), float(f[2])
    counts, _ = np.histogram(x, bins=int(f[3]), range=(lo, hi))
    print(int((x < lo).sum()), int((x > hi).sum()), ' '.join(str(int(c)) for c in counts))
)", input);
  std::istringstream in(answers);
  unsigned pairsRun[std::size(histogramPairs)] = {};
  for (const HistogramCase& c : cases) {
    HistogramAnswer want;
    in >> want.under >> want.over;
    // Exactly as many counts are read as the case has bins; one too many or too few would shift
    // the answers of all later cases.
    want.bins.resize(c.bins);
    for (auto& w : want.bins)
      in >> w;
    for (size_t p = 0; p < std::size(histogramPairs); ++p) {
      const HistogramPair& pair = histogramPairs[p];
      if (std::string(pair.sample) != c.type)
        continue;
      ++pairsRun[p];
      SCOPED_TRACE(std::string(pair.sample) + pair.bin + " [" + std::to_string(c.minimum) + ", " +
                   std::to_string(c.maximum) + "] bins " + std::to_string(c.bins));
      const HistogramAnswer got = pair.count(c);
      // Both counters are passed, so no sample may go missing from the result.
      EXPECT_EQ(got.counted, c.data.size());
      EXPECT_EQ(got.under, want.under);
      EXPECT_EQ(got.over, want.over);
      EXPECT_EQ(got.bins, want.bins);
    }
  }
  // A table entry whose sample name matches no case would be skipped silently; this makes it fail.
  for (size_t p = 0; p < std::size(histogramPairs); ++p)
    EXPECT_GT(pairsRun[p], 0u) << histogramPairs[p].sample << histogramPairs[p].bin;
}
