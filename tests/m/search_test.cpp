// Level, band, bit-mask and extreme searches: the worked examples, every
// vector body against a plain loop, and numpy as the outside truth.
#include "kernel_variants.h"
#include "kernels/search.h"
#include "kernels/search_bodies.h"
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

using namespace Zorvan::M;
using Zorvan::Test::kernelVariants;
using Zorvan::Test::useVariant;

namespace {

// Maps a sample type to its C exports so the templates below can call them. The primary template
// has no definition, so using a type without exports fails to compile.
template <typename T>
struct Exports;

// Pastes the type suffix onto each export name, so one line per type defines a full set. The
// suffix is also the type name sent to the numpy oracle and must therefore match a key there.
#define ZORVAN_TEST_SEARCH_EXPORTS(T, type)                   \
  template <>                                                 \
  struct Exports<T> {                                         \
    static constexpr const char* name = #type;                \
    static constexpr auto gte = zorvan_m_index_gte_##type;    \
    static constexpr auto gt = zorvan_m_index_gt_##type;      \
    static constexpr auto lte = zorvan_m_index_lte_##type;    \
    static constexpr auto lt = zorvan_m_index_lt_##type;      \
    static constexpr auto in = zorvan_m_index_in_##type;      \
    static constexpr auto out = zorvan_m_index_out_##type;    \
    static constexpr auto max = zorvan_m_index_max_##type;    \
    static constexpr auto min = zorvan_m_index_min_##type;    \
  };
ZORVAN_TEST_SEARCH_EXPORTS(int16_t, i16)
ZORVAN_TEST_SEARCH_EXPORTS(uint8_t, u8)
ZORVAN_TEST_SEARCH_EXPORTS(uint16_t, u16)
ZORVAN_TEST_SEARCH_EXPORTS(float, f32)
ZORVAN_TEST_SEARCH_EXPORTS(double, f64)
#undef ZORVAN_TEST_SEARCH_EXPORTS

// The export for a condition, as the caller would call it.
template <typename T>
uint64_t searchExport(const std::vector<T>& data, uint64_t start, Condition<T> c) {
  using E = Exports<T>;
  // The exports use one variable in both directions: it carries the start index in and the index
  // found out, or the count when nothing matches.
  uint64_t position = start;
  const T* p = data.data();
  const uint64_t n = data.size();
  switch (c.match) {
    case Match::AtOrAbove: E::gte(p, n, c.lower, &position); break;
    case Match::Above: E::gt(p, n, c.lower, &position); break;
    case Match::AtOrBelow: E::lte(p, n, c.lower, &position); break;
    case Match::Below: E::lt(p, n, c.lower, &position); break;
    // The band exports take the upper bound before the lower one, the reverse of the Condition
    // factories. Swapping these arguments would still compile.
    case Match::Inside: E::in(p, n, c.upper, c.lower, &position); break;
    case Match::Outside: E::out(p, n, c.upper, c.lower, &position); break;
  }
  return position;
}

// Written independently of the library's loops.
template <typename T>
uint64_t firstMatch(const T* data, uint64_t count, uint64_t from, Condition<T> c) {
  // The table is indexed by the numeric value of Match, so its entries must stay in the order of
  // the enumerators: at or above, above, at or below, below, inside, outside.
  const std::function<bool(T)> test[] = {
    [&](T x) { return x >= c.lower; }, [&](T x) { return x > c.lower; },
    [&](T x) { return x <= c.lower; }, [&](T x) { return x < c.lower; },
    [&](T x) { return c.lower <= x && x <= c.upper; },
    [&](T x) { return x < c.lower || x > c.upper; },
  };
  for (uint64_t i = from; i < count; ++i)
    if (test[static_cast<int>(c.match)](data[i]))
      return i;
  // A start at or beyond the count skips the loop and also yields the count, which is the answer
  // the library must give.
  return count;
}

// A name for failure messages and the instruction-set flags that make findFirst take that body.
struct Body {
  const char* name;
  SearchIsa isa;
};

// The plain body is listed on every machine; a vector body joins only when kernelVariants()
// reports it, so no unsupported instructions are run.
std::vector<Body> searchBodies() {
  std::vector<Body> bodies{{"plain", {false, false}}};
  for (const auto& v : kernelVariants()) {
    if (v.name == "sse42")
      bodies.push_back({"sse42", {true, false}});
    if (v.name == "avx2")
      bodies.push_back({"avx2", {true, true}});
  }
  return bodies;
}

// Data without a match except at a few planted positions: the background
// takes values that fail the condition, the planted ones values that meet
// it, so the match can sit in any block, lane or the tail.
template <typename T>
struct Planted {
  std::vector<T> storage;  // data starts at storage.data() + offset
  size_t offset;
};

// Builds samples that fail the condition except at up to the given number of places. Returns false
// when the condition has no failing or no matching value in the type, since such data cannot be
// built; the caller then moves on to the next condition.
template <typename T>
bool plant(std::mt19937& rng, Condition<T> c, size_t n, size_t offset, int matches,
           Planted<T>& out) {
  // The interval ends are computed in int, which is wider than the 8- and 16-bit sample types, so
  // a - 1 and b + 1 cannot wrap at the type's limits.
  const int lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  const int a = c.lower, b = c.upper;
  // [fail ranges], [match ranges] as closed integer intervals.
  std::vector<std::pair<int, int>> fail, meet;
  // A level at a type limit gives an empty interval. For uint8_t and at or above 0, the failing
  // range is {0, -1} and the matching range {0, 255}.
  switch (c.match) {
    case Match::AtOrAbove: fail = {{lo, a - 1}}; meet = {{a, hi}}; break;
    case Match::Above: fail = {{lo, a}}; meet = {{a + 1, hi}}; break;
    case Match::AtOrBelow: fail = {{a + 1, hi}}; meet = {{lo, a}}; break;
    case Match::Below: fail = {{a, hi}}; meet = {{lo, a - 1}}; break;
    case Match::Inside: fail = {{lo, a - 1}, {b + 1, hi}}; meet = {{a, b}}; break;
    case Match::Outside: fail = {{a, b}}; meet = {{lo, a - 1}, {b + 1, hi}}; break;
  }
  auto usable = [](std::vector<std::pair<int, int>>& ranges) {
    // An interval whose first end exceeds its second holds no values and must go before drawing,
    // because uniform_int_distribution requires ordered ends.
    std::erase_if(ranges, [](auto r) { return r.first > r.second; });
    return !ranges.empty();
  };
  if (!usable(fail) || !usable(meet))
    return false;
  // Picks an interval first and then a value in it, so a narrow side of a band is drawn as often
  // as a wide one.
  auto draw = [&](const std::vector<std::pair<int, int>>& ranges) {
    const auto r = ranges[rng() % ranges.size()];
    return static_cast<T>(std::uniform_int_distribution<int>(r.first, r.second)(rng));
  };
  out.offset = offset;
  // The first offset samples are padding in front of the data and only serve to shift its start.
  out.storage.assign(n + offset, T{});
  for (size_t i = 0; i < n; ++i)
    out.storage[offset + i] = draw(fail);
  // Two draws may hit the same place, so matches is an upper limit. With 0 the data has no match
  // and the search must return the count.
  for (int k = 0; k < matches && n > 0; ++k)
    out.storage[offset + rng() % n] = draw(meet);
  return true;
}

template <typename T>
std::vector<Condition<T>> conditionsFor(T a, T b) {
  // The four single-level conditions use a alone, while the bands use both levels.
  const T lower = std::min(a, b), upper = std::max(a, b);
  return {Condition<T>::atOrAbove(a), Condition<T>::above(a),   Condition<T>::atOrBelow(a),
          Condition<T>::below(a),     Condition<T>::inside(lower, upper),
          Condition<T>::outside(lower, upper), Condition<T>::inside(upper, lower),
          Condition<T>::outside(upper, lower)};
}

template <typename T>
void compareBodiesWithPlainLoop() {
  std::mt19937 rng(12345);
  // Levels at the limits and one step inside them are where a comparison done by offsetting or by
  // adding one would wrap.
  const T limits[] = {std::numeric_limits<T>::min(), static_cast<T>(std::numeric_limits<T>::min() + 1),
                      static_cast<T>(std::numeric_limits<T>::max() - 1), std::numeric_limits<T>::max()};
  // Lengths sit just below, at and just above multiples of 16 and 64, where a vector loop hands
  // over to its next stage or to the tail.
  const size_t lengths[] = {0, 1, 7, 15, 16, 17, 63, 64, 65, 127, 128, 129, 200, 1000};
  const auto bodies = searchBodies();
  int compared = 0;
  for (int trial = 0; trial < 300; ++trial) {
    // Every fifth trial takes a from the limits and every seventh takes b; trial 35 takes both.
    const T a = trial % 5 == 0 ? limits[rng() % 4] : static_cast<T>(rng());
    const T b = trial % 7 == 0 ? limits[rng() % 4] : static_cast<T>(rng());
    for (const Condition<T>& c : conditionsFor(a, b)) {
      const size_t n = lengths[rng() % std::size(lengths)];
      Planted<T> planted;
      if (!plant(rng, c, n, rng() % 4, static_cast<int>(rng() % 3), planted))
        continue;
      const T* data = planted.storage.data() + planted.offset;
      // The starts cover the front, both sides of the 64 boundary, the middle, the last sample and
      // two at or beyond the end. The test on n keeps n - 1 from wrapping for an empty block, and
      // rng() % (n + 1) can reach n itself.
      const uint64_t starts[] = {0, 1, 63, 64, n / 2, n ? n - 1 : 0, n, n + 5, rng() % (n + 1)};
      for (uint64_t start : starts) {
        const uint64_t expected = firstMatch(data, n, start, c);
        for (const Body& body : bodies) {
          // The instruction set is passed directly, so this compares bodies without depending on
          // the option flags. The unary plus in the message prints uint8_t levels as numbers and
          // not as characters.
          ASSERT_EQ(findFirst(data, n, start, c, body.isa), expected)
              << Exports<T>::name << " body " << body.name << " match " << int(c.match)
              << " levels " << +c.lower << "," << +c.upper << " n " << n << " start " << start;
          ++compared;
        }
      }
    }
  }
  // Conditions without usable data are skipped, so this guards against a run that passes by
  // comparing almost nothing. The plain body alone can contribute at most 300 * 8 * 9 = 21600
  // comparisons.
  EXPECT_GT(compared, 5000);
}

using Search = Zorvan::Test::StartedLibrarySuite<>;

}  // namespace

TEST_F(Search, VectorBodiesFindThePlainLoopsIndexU8) { compareBodiesWithPlainLoop<uint8_t>(); }
TEST_F(Search, VectorBodiesFindThePlainLoopsIndexU16) { compareBodiesWithPlainLoop<uint16_t>(); }
TEST_F(Search, PlainLoopI16) { compareBodiesWithPlainLoop<int16_t>(); }

TEST_F(Search, ExportsDispatchToEveryVariantWithTheSameResult) {
  std::vector<uint8_t> bytes(1000, 5);
  bytes[999] = 200;
  std::vector<uint16_t> words(1000, 5);
  words[700] = 60000;
  for (const auto& variant : kernelVariants()) {
    useVariant(variant);
    SCOPED_TRACE(variant.name);
    // The only match is the last sample: 999 from 0, from 999, and count from 1000.
    EXPECT_EQ(searchExport(bytes, 0, Condition<uint8_t>::atOrAbove(100)), 999u);
    EXPECT_EQ(searchExport(bytes, 999, Condition<uint8_t>::atOrAbove(100)), 999u);
    EXPECT_EQ(searchExport(bytes, 1000, Condition<uint8_t>::atOrAbove(100)), 1000u);
    // 200 is the only sample above the upper bound 199, so the band search ends at the same place
    // as the level search.
    EXPECT_EQ(searchExport(bytes, 0, Condition<uint8_t>::outside(0, 199)), 999u);
    EXPECT_EQ(searchExport(words, 0, Condition<uint16_t>::atOrAbove(6)), 700u);
    EXPECT_EQ(searchExport(words, 0, Condition<uint16_t>::above(5)), 700u);
    // The start is one past the only match, so the search runs to the end and gives the count.
    EXPECT_EQ(searchExport(words, 701, Condition<uint16_t>::atOrAbove(6)), 1000u);
    // 60000 exceeds 32767, so a signed 16-bit comparison would read it as -5536 and miss it; the
    // upper bound is also the largest value of the type.
    EXPECT_EQ(searchExport(words, 0, Condition<uint16_t>::inside(59000, 65535)), 700u);
  }
}

TEST_F(Search, WorkedExamples) {
  for (const auto& variant : kernelVariants()) {
    useVariant(variant);
    SCOPED_TRACE(variant.name);
    // Bounds reversed: nothing is inside.
    std::vector<uint8_t> ramp(300);
    for (size_t i = 0; i < ramp.size(); ++i)
      ramp[i] = static_cast<uint8_t>(i);
    uint64_t position = 0;
    // Upper is 10 and lower is 20. The ramp contains every byte from 0 to 255, yet no sample is
    // both at least 20 and at most 10, so the answer is the count.
    zorvan_m_index_in_u8(ramp.data(), ramp.size(), 10, 20, &position);
    EXPECT_EQ(position, 300u);
    // A match in the first sample of a block and in the tail.
    std::vector<uint8_t> blocks(64 * 3 + 10, 0);
    // Index 128 is the first sample of the third 64-byte block.
    blocks[128] = 9;
    position = 0;
    zorvan_m_index_gt_u8(blocks.data(), blocks.size(), 8, &position);
    EXPECT_EQ(position, 128u);
    blocks[128] = 0;
    // The three blocks end at 192, so index 196 lies in the tail of 10 samples. The earlier match
    // was cleared first, since it would otherwise be found before this one.
    blocks[64 * 3 + 4] = 9;
    position = 0;
    zorvan_m_index_gt_u8(blocks.data(), blocks.size(), 8, &position);
    EXPECT_EQ(position, 64u * 3 + 4);
    // 16 samples on both sides of the band but none inside, then a match.
    std::vector<uint8_t> sides(200);
    // 1 lies below the band 50 to 200 and 250 above it. A search that tested the two bounds
    // separately over a whole block would see each satisfied by some sample and stop too early.
    for (size_t i = 0; i < sides.size(); ++i)
      sides[i] = i % 2 ? 250 : 1;
    sides[150] = 100;
    position = 0;
    zorvan_m_index_in_u8(sides.data(), sides.size(), 200, 50, &position);
    EXPECT_EQ(position, 150u);
    // The same values widened to 16 bits, so the u16 search must give the same index.
    std::vector<uint16_t> wordSides(sides.begin(), sides.end());
    position = 0;
    zorvan_m_index_in_u16(wordSides.data(), wordSides.size(), 200, 50, &position);
    EXPECT_EQ(position, 150u);
  }

  const int16_t i16[] = {3, 7, 7, 1};
  int16_t running16 = -32768;
  uint64_t position = 0;
  // A sample has to be strictly greater to replace the running value, so the second 7 at index 2
  // leaves the position at 1.
  zorvan_m_index_max_i16(i16, 4, &position, &running16);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(running16, 7);

  const float f32[] = {10, 50, 20};
  float running = 100;
  position = 0;
  // No sample beats 100, so the position becomes the count, 3, and the running value stays as it
  // was.
  zorvan_m_index_max_f32(f32, 3, &position, &running);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(running, 100.0f);

  const float nans[] = {NAN, NAN, 1};
  position = 0;
  // Every ordered comparison with NaN is false, so the first two samples cannot match and the
  // search goes on to index 2.
  zorvan_m_index_gte_f32(nans, 3, 0.0f, &position);
  EXPECT_EQ(position, 2u);

  const uint16_t masked[] = {0x1204, 0x0035};
  position = 0;
  // The sample is masked before comparing: 0x1204 & 0x00F0 is 0, while 0x0035 & 0x00F0 is 0x0030,
  // so index 1 matches.
  zorvan_m_bit_mask_test_u16(masked, 2, 0x00F0, 0x0030, &position);
  EXPECT_EQ(position, 1u);
  position = 2;
  zorvan_m_bit_mask_test_u16(masked, 2, 0x00F0, 0x0030, &position);
  EXPECT_EQ(position, 2u);
  // A start beyond the count comes back as the count, 2, and not as the 7 passed in.
  position = 7;
  zorvan_m_bit_mask_test_u16(masked, 2, 0x00F0, 0x0030, &position);
  EXPECT_EQ(position, 2u);
}

TEST_F(Search, ExtremesStartAtOrBeyondCountLeaveTheRunningValue) {
  const double data[] = {1, 5, 2};
  double running = -7;
  uint64_t position = 3;
  zorvan_m_index_max_f64(data, 3, &position, &running);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(running, -7);
  // Beyond the end the position is also brought back to the count, so position == count is a
  // sufficient test for "nothing found".
  position = 9;
  zorvan_m_index_min_f64(data, 3, &position, &running);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(running, -7);
}

TEST_F(Search, ExtremesIgnoreNaNAndAreNeverBeatenByOne) {
  const float data[] = {NAN, 3, NAN, 9, 9, 1};
  float running = -INFINITY;
  uint64_t position = 0;
  zorvan_m_index_max_f32(data, 6, &position, &running);
  EXPECT_EQ(position, 3u);  // the first 9; the tie does not replace it
  EXPECT_EQ(running, 9.0f);
  // No sample compares below a NaN running value, so it is never replaced and the position ends at
  // the count.
  running = NAN;
  position = 0;
  zorvan_m_index_min_f32(data, 6, &position, &running);
  EXPECT_EQ(position, 6u);
  EXPECT_TRUE(std::isnan(running));
}

// A long block can be searched in pieces by carrying the running value from one call to the next.
// Because equal samples do not replace it, the index of the first extreme is kept across pieces.
TEST_F(Search, PieceByPieceExtremeIsTheWholeBlocksExtreme) {
  std::mt19937 rng(7);
  std::vector<uint16_t> data(1000);
  for (auto& x : data)
    x = static_cast<uint16_t>(rng());
  uint16_t whole = 0;
  uint64_t wholeAt = 0;
  zorvan_m_index_max_u16(data.data(), data.size(), &wholeAt, &whole);
  uint16_t running = 0;
  uint64_t at = 0;
  for (uint64_t from = 0; from < data.size(); from += 77) {
    // The last piece is shorter: twelve pieces of 77 reach 924, and the thirteenth covers the
    // remaining 76 samples.
    const uint64_t end = std::min<uint64_t>(from + 77, data.size());
    uint64_t position = from;
    // The count argument is the end index of the piece and not its length, since positions are
    // measured from the start of the data.
    zorvan_m_index_max_u16(data.data(), end, &position, &running);
    // position == end means the piece held nothing larger, so the index from an earlier piece
    // stays valid.
    if (position != end)
      at = position;
  }
  EXPECT_EQ(running, whole);
  EXPECT_EQ(at, wholeAt);
}

// numpy's first index of a boolean condition, and argmax/argmin, on the same
// samples as the exports.
namespace {

// An input line holds the type, the condition, the lower and upper levels, the start and then the
// samples. A max or min line is answered with an index and a value, any other with an index alone.
// Indices are shifted back by the start because numpy searches the slice, and the full length
// stands for no match, as in the exports.
const char* numpyOracle = R"(
import sys
import numpy as np
types = {'i16': np.int16, 'u8': np.uint8, 'u16': np.uint16, 'f32': np.float32, 'f64': np.float64}
for line in sys.stdin:
    f = line.split()
    t = types[f[0]]
    cond, start = f[1], int(f[4])
    lo, up = t(float(f[2])), t(float(f[3]))
    x = np.array([float(v) for v in f[5:]]).astype(t)
    s = x[start:]
    if cond == 'max':
        print(start + int(np.argmax(s)), repr(float(s.max())))
        continue
    if cond == 'min':
        print(start + int(np.argmin(s)), repr(float(s.min())))
        continue
    m = {'gte': s >= lo, 'gt': s > lo, 'lte': s <= lo, 'lt': s < lo,
         'in': (s >= lo) & (s <= up), 'out': (s < lo) | (s > up)}[cond]
    hits = np.flatnonzero(m)
    print(start + int(hits[0]) if hits.size else len(x))
)";

// 9 digits identify a float and 17 a double, so the text converts back to the same value. The
// unary plus promotes uint8_t to int; without it the stream would write a character.
template <typename T>
std::string roundTripDecimal(T v) {
  std::ostringstream s;
  s.precision(std::is_same_v<T, float> ? 9 : 17);
  s << +v;
  return s.str();
}

template <typename T>
void compareWithNumpy(bool withNaN) {
  std::mt19937 rng(99);
  struct Case {
    std::vector<T> data;
    std::string cond;
    T lower, upper;
    uint64_t start;
  };
  std::vector<Case> cases;
  // Sixty cases cycle through the eight conditions, so each comes up at least seven times before
  // the NaN filter below.
  for (int k = 0; k < 60; ++k) {
    Case c;
    const size_t n = 1 + rng() % 400;
    c.data.resize(n);
    for (auto& x : c.data) {
      if constexpr (std::is_floating_point_v<T>)
        x = withNaN && rng() % 9 == 0 ? NAN : static_cast<T>(std::normal_distribution<double>(0, 100)(rng));
      else
        x = static_cast<T>(rng());
    }
    static const char* conds[] = {"gte", "gt", "lte", "lt", "in", "out", "max", "min"};
    c.cond = conds[k % 8];
    // Levels near the data's range so that both early and late matches occur.
    const T a = c.data[rng() % n], b = c.data[rng() % n];
    c.lower = std::min(a, b);
    c.upper = std::max(a, b);
    if constexpr (std::is_floating_point_v<T>) {
      // std::min and std::max give no useful order when a level is NaN, so a fixed band inside the
      // data's range is used.
      if (std::isnan(a) || std::isnan(b))
        c.lower = -50, c.upper = 50;
    }
    // The start stays below n, because numpy raises an error for the maximum of an empty slice.
    c.start = rng() % n;
    // With NaN in the data numpy's max and argmax report the NaN, while the exports pass over it,
    // so these cases have no common answer.
    if ((c.cond == "max" || c.cond == "min") && withNaN)
      continue;
    cases.push_back(std::move(c));
  }
  std::ostringstream input;
  for (const Case& c : cases) {
    input << Exports<T>::name << ' ' << c.cond << ' ' << roundTripDecimal(c.lower) << ' '
          << roundTripDecimal(c.upper) << ' ' << c.start;
    for (T x : c.data)
      input << ' ' << roundTripDecimal(x);
    input << '\n';
  }
  std::istringstream answers(Zorvan::Test::runPython(numpyOracle, input.str()));
  for (const auto& variant : kernelVariants()) {
    useVariant(variant);
    // Each variant reads the stored answers from the beginning, so Python runs only once per
    // sample type.
    std::istringstream expected(answers.str());
    for (const Case& c : cases) {
      uint64_t want;
      expected >> want;
      SCOPED_TRACE(variant.name + " " + Exports<T>::name + " " + c.cond);
      if (c.cond == "max" || c.cond == "min") {
        double wantValue;
        expected >> wantValue;
        // The documented idiom: the first sample is the running value.
        T running = c.data[c.start];
        // The search begins one after the running sample. When start is the last index, this
        // equals the count and the export has nothing left to examine.
        uint64_t position = c.start + 1;
        (c.cond == "max" ? Exports<T>::max : Exports<T>::min)(c.data.data(), c.data.size(),
                                                               &position, &running);
        // A position equal to the count means the first sample was never beaten, so the extreme is
        // at start. numpy also reports the first of equal extremes, which agrees with ties not
        // replacing the running value.
        EXPECT_EQ(position == c.data.size() ? c.start : position, want);
        EXPECT_EQ(static_cast<double>(running), wantValue);
        continue;
      }
      const Condition<T> condition =
          c.cond == "gte"  ? Condition<T>::atOrAbove(c.lower)
          : c.cond == "gt" ? Condition<T>::above(c.lower)
          : c.cond == "lte" ? Condition<T>::atOrBelow(c.lower)
          : c.cond == "lt"  ? Condition<T>::below(c.lower)
          : c.cond == "in"  ? Condition<T>::inside(c.lower, c.upper)
                            : Condition<T>::outside(c.lower, c.upper);
      EXPECT_EQ(searchExport(c.data, c.start, condition), want);
    }
  }
}

}  // namespace

TEST_F(Search, NumpyAgreesI16) { compareWithNumpy<int16_t>(false); }
TEST_F(Search, NumpyAgreesU8) { compareWithNumpy<uint8_t>(false); }
TEST_F(Search, NumpyAgreesU16) { compareWithNumpy<uint16_t>(false); }
TEST_F(Search, NumpyAgreesF32) { compareWithNumpy<float>(false); }
TEST_F(Search, NumpyAgreesF64) { compareWithNumpy<double>(false); }
// About one sample in nine is NaN here, which checks that NaN fails every level and band condition
// in the exports just as it does in numpy.
TEST_F(Search, NumpyAgreesWithNaNSamplesF32) { compareWithNumpy<float>(true); }
TEST_F(Search, NumpyAgreesWithNaNSamplesF64) { compareWithNumpy<double>(true); }
