// Noise synthesis: MT19937 seeded per call, checked against numpy's MT19937
// and against the standard check value of the engine.
#include "math_oracle.h"
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Expected noise from numpy's MT19937, seeded as the standard engine is
// seeded with one 32-bit value. Each request line is
//   noise <type> <seed> <count> <min> <max>
//   add <type> <seed> <amplitude> <min> <max> <data...>
// and is answered with one line of samples. Integer sums are rounded half
// away from zero with decimal's ROUND_HALF_UP on the exact binary value.
const char* const noiseOracle = R"PY(
import sys
from decimal import Decimal, ROUND_HALF_UP
import numpy as np

def units(seed, count):
    engine = np.random.MT19937(0)
    engine._legacy_seeding(seed)
    raw = [int(v) for v in engine.random_raw(2 * count)]
    result = []
    for i in range(count):
        u = float(raw[2 * i] + (raw[2 * i + 1] << 32)) / 2.0**64
        result.append(u if u < 1.0 else 1.0 - 2.0**-53)
    return result

def store(kind, w):
    if kind == "f64":
        return repr(w)
    if kind == "f32":
        return repr(float(np.float32(w)))
    return str(int(Decimal(w).quantize(Decimal(1), rounding=ROUND_HALF_UP)))

for line in sys.stdin.read().splitlines():
    words = line.split()
    op, kind, seed = words[0], words[1], int(words[2])
    if op == "noise":
        count, lo, hi = int(words[3]), float(words[4]), float(words[5])
        out = [store(kind, u * (hi - lo) + lo) for u in units(seed, count)]
    else:
        amplitude, lo, hi = float(words[3]), float(words[4]), float(words[5])
        data = [float(v) for v in words[6:]]
        neg = float(np.float32(-amplitude)) if kind == "f32" else -amplitude
        span = amplitude - neg
        out = []
        for u, x in zip(units(seed, len(data)), data):
            v = (u * span + neg) + x
            t = lo if lo > v else v
            out.append(store(kind, hi if hi < t else t))
    print(" ".join(out))
)PY";

// Sends all requests to one Python process; row i of the result answers requests[i].
std::vector<std::vector<double>> askOracle(const std::vector<std::string>& requests) {
  std::string input;
  for (const auto& r : requests)
    input += r + "\n";
  // The script prints floating samples with repr, which reads back as the same double, so the
  // tests can compare exactly.
  const auto answers = Zorvan::Test::numberRows(Zorvan::Test::runPython(noiseOracle, input));
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_EQ(answers.size(), requests.size());
  return answers;
}

// Writes a sample so that Python reads back the same value: 17 significant digits are enough to
// identify any double, and so any float.
template <typename T>
std::string exactDecimal(T v) {
  std::ostringstream s;
  s.precision(17);
  // The unary plus promotes uint8_t to int. Without it the value 65 would be written as the
  // character A.
  s << +v;
  return s.str();
}

template <typename T>
using NoiseExport = int (*)(T*, uint64_t, T, T, const uint32_t*);
template <typename T>
using AddNoiseExport = int (*)(T*, uint64_t, T, T, T, const uint32_t*);

// Callers name T explicitly so that plain literals convert to it; deduction would find int for a
// literal bound and clash with the type of the export. A null seed is passed on as it is.
template <typename T>
std::vector<T> noise(NoiseExport<T> f, uint64_t count, T min, T max, const uint32_t* seed) {
  std::vector<T> out(count);
  EXPECT_EQ(f(out.data(), count, min, max, seed), 0);
  return out;
}

// The export changes the samples in place. Taking data by value keeps the caller's vector as it
// was, so the same input can serve the oracle request and several calls.
template <typename T>
std::vector<T> addNoise(AddNoiseExport<T> f, std::vector<T> data, T amplitude, T min, T max,
                        const uint32_t* seed) {
  EXPECT_EQ(f(data.data(), data.size(), amplitude, min, max, seed), 0);
  return data;
}

// Evenly spaced samples that include both ends. count must be at least 2, since count - 1 is the
// divisor. Integer types truncate toward zero: 300 steps from 0 to 255 give 0.85 at index 1,
// stored as 0, and 255 at index 299.
template <typename T>
std::vector<T> ramp(size_t count, double from, double to) {
  std::vector<T> data(count);
  for (size_t i = 0; i < count; ++i)
    data[i] = static_cast<T>(from + (to - from) * static_cast<double>(i) / (count - 1));
  return data;
}

// Exact comparison with no tolerance; widening each sample type used here to double loses nothing.
// The first mismatch ends this helper only, so the calling test goes on to its next comparison.
template <typename T>
void expectEqualValues(const std::vector<T>& actual, const std::vector<double>& expected,
                       const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_EQ(static_cast<double>(actual[i]), expected[i]) << what << " sample " << i;
}

}  // namespace

TEST(Noise, DefaultSeedGivesTheStandardTenThousandthOutput) {
  // With the bounds 0 and 2^64 a sample is e1 + e2 * 2^32 itself, so the
  // 5000th sample carries the engine's 10000th output in its upper half.
  const uint32_t seed = 5489;
  // Each sample takes two engine outputs, the lower half first, so sample index 4999 is made from
  // outputs 9999 and 10000.
  const auto out = noise<double>(zorvan_m_waveform_noise_f64, 5000, 0.0, 0x1p64, &seed);
  // The sample lies above 2^63, where a double drops the lowest 11 bits. Those are all in the
  // lower half, which the shift discards.
  EXPECT_EQ(static_cast<uint64_t>(out[4999]) >> 32, 4123659995u);
}

TEST(Noise, FloatingNoiseMatchesNumpyMt19937) {
  const uint32_t seeds[] = {5489, 1, 0xDEADBEEF};
  std::vector<std::string> requests;
  for (uint32_t seed : seeds) {
    requests.push_back("noise f64 " + std::to_string(seed) + " 3000 -2.5 7.25");
    // The oracle works in double and rounds to float once at the end, so the f32 export has to
    // give that same single rounding.
    requests.push_back("noise f32 " + std::to_string(seed) + " 3000 -1 1");
    // The formula u * (max - min) + min then runs downward: u = 0.25 gives 0.25 * -6 + 3 = 1.5.
    requests.push_back("noise f64 " + std::to_string(seed) + " 50 3 -3");  // min above max
  }
  const auto expected = askOracle(requests);
  // Three requests were queued per seed, so the answers for seed s start at row 3 * s. The order,
  // counts and bounds here must match the request strings above.
  for (size_t s = 0; s < std::size(seeds); ++s) {
    expectEqualValues(noise<double>(zorvan_m_waveform_noise_f64, 3000, -2.5, 7.25, &seeds[s]),
                      expected[3 * s], "f64 seed " + std::to_string(seeds[s]));
    expectEqualValues(noise<float>(zorvan_m_waveform_noise_f32, 3000, -1.0f, 1.0f, &seeds[s]),
                      expected[3 * s + 1], "f32 seed " + std::to_string(seeds[s]));
    expectEqualValues(noise<double>(zorvan_m_waveform_noise_f64, 50, 3.0, -3.0, &seeds[s]),
                      expected[3 * s + 2], "f64 reversed seed " + std::to_string(seeds[s]));
  }
}

TEST(Noise, AddedNoiseMatchesNumpyMt19937) {
  const uint32_t seed = 42;
  const auto i16 = ramp<int16_t>(500, -32768, 32767);
  const auto u8 = ramp<uint8_t>(300, 0, 255);
  const auto u16 = ramp<uint16_t>(300, 0, 65535);
  const auto f32 = ramp<float>(300, -2, 2);
  const auto f64 = ramp<double>(300, -2, 2);
  // bounds holds the amplitude, the minimum and the maximum, in that order. The samples follow on
  // the same line, and their number tells the script how many units to draw.
  auto request = [&](const char* type, const std::string& bounds, const auto& data) {
    std::ostringstream r;
    r << "add " << type << ' ' << seed << ' ' << bounds;
    for (auto v : data)
      r << ' ' << exactDecimal(v);
    return r.str();
  };
  // The rows come back in this order, and the checks below pick them by position, so a new request
  // belongs at the end or the indexes must move with it.
  const auto expected = askOracle({
      request("i16", "1000 -30000 30000", i16), request("i16", "32767 -32768 32767", i16),
      request("u8", "20 10 240", u8), request("u16", "65535 0 65535", u16),
      request("f32", "0.5 -1.5 1.5", f32), request("f64", "0.25 -1 1", f64),
      request("u8", "7 200 100", u8),  // min above max: every sample is max
  });
  expectEqualValues(addNoise<int16_t>(zorvan_m_add_noise_i16, i16, 1000, -30000, 30000, &seed),
                    expected[0], "i16");
  // The noisy sums reach down to about -32768 - 32767 = -65535, far outside int16_t, so they must
  // be formed in a wider type and clamped before they are stored.
  expectEqualValues(addNoise<int16_t>(zorvan_m_add_noise_i16, i16, 32767, -32768, 32767, &seed),
                    expected[1], "i16 full scale");
  expectEqualValues(addNoise<uint8_t>(zorvan_m_add_noise_u8, u8, 20, 10, 240, &seed), expected[2],
                    "u8");
  // Here the sums range from about -65535 to 131070, so both bounds of uint16_t are crossed.
  expectEqualValues(addNoise<uint16_t>(zorvan_m_add_noise_u16, u16, 65535, 0, 65535, &seed),
                    expected[3], "u16");
  expectEqualValues(addNoise<float>(zorvan_m_add_noise_f32, f32, 0.5f, -1.5f, 1.5f, &seed),
                    expected[4], "f32");
  expectEqualValues(addNoise<double>(zorvan_m_add_noise_f64, f64, 0.25, -1.0, 1.0, &seed),
                    expected[5], "f64");
  // The lower bound is applied first and the upper one last: a sum of 50 is raised to 200 and then
  // cut to 100, and 220 is cut to 100 directly.
  const auto reversed = addNoise<uint8_t>(zorvan_m_add_noise_u8, u8, 7, 200, 100, &seed);
  expectEqualValues(reversed, expected[6], "u8 min above max");
  EXPECT_TRUE(std::all_of(reversed.begin(), reversed.end(), [](uint8_t v) { return v == 100; }));
}

TEST(Noise, IntegerNoiseCoversItsInclusiveBounds) {
  const uint32_t seed = 7;
  struct Case {
    int min, max;
  };
  // The cases cover a positive range, one across zero, a single value and two reversed ranges.
  for (const Case& c : {Case{3, 5}, Case{-2, 2}, Case{9, 9}, Case{5, 3}, Case{2, -2}}) {
    const auto out = noise<int16_t>(zorvan_m_waveform_noise_i16, 2000, static_cast<int16_t>(c.min),
                                    static_cast<int16_t>(c.max), &seed);
    // Reversed bounds mean the same range.
    const int lo = std::min(c.min, c.max), hi = std::max(c.min, c.max);
    // A set is sorted and free of duplicates, so its size counts the distinct values and its ends
    // are the smallest and largest sample.
    const std::set<int16_t> seen(out.begin(), out.end());
    // Together with the two checks of the ends this proves that every integer of the range occurs
    // and none outside it. For -2 and 2 the set must hold 5 values.
    EXPECT_EQ(seen.size(), static_cast<size_t>(hi - lo + 1)) << c.min << " " << c.max;
    EXPECT_EQ(*seen.begin(), lo);
    EXPECT_EQ(*seen.rbegin(), hi);
  }
  // With 20000 draws each of the 256 values is expected about 78 times, and the fixed seed makes
  // the outcome the same on each run.
  const auto full8 = noise<uint8_t>(zorvan_m_waveform_noise_u8, 20000, 0, 255, &seed);
  EXPECT_EQ(std::set<uint8_t>(full8.begin(), full8.end()).size(), 256u);
  // The range has 536 values, about 37 draws for each, so both ends should turn up.
  const auto u16 = noise<uint16_t>(zorvan_m_waveform_noise_u16, 20000, 65000, 65535, &seed);
  EXPECT_EQ(*std::min_element(u16.begin(), u16.end()), 65000);
  EXPECT_EQ(*std::max_element(u16.begin(), u16.end()), 65535);
}

// Integer noise is the standard library's uniform distribution over the
// standard engine, for bounds of every width and runs past several engine
// blocks.
TEST(Noise, IntegerNoiseIsTheStandardUniformDistribution) {
  struct Case {
    int min, max;
    uint32_t seed;
  };
  // The ranges hold 256, 191, 65536, 8 and 65536 values, so both powers of two and a width that
  // does not divide 2^32 are covered.
  for (const Case& c : {Case{0, 255, 5489}, Case{10, 200, 1}, Case{-32768, 32767, 0xDEADBEEF},
                        Case{-3, 4, 77}, Case{0, 65535, 42}}) {
    // The engine refills its state every 624 outputs. 2001 samples pass three refills and stop 129
    // outputs into the next block.
    constexpr uint64_t kCount = 2001;
    std::mt19937 engine(c.seed);
    // The standard does not define this distribution for 8-bit types, and int32_t holds the bounds
    // of every case. How outputs map to values is left to the implementation, so the reference is
    // the standard library this test is built with.
    std::uniform_int_distribution<int32_t> draw(c.min, c.max);
    std::vector<int32_t> expected(kCount);
    for (int32_t& v : expected)
      v = draw(engine);
    std::vector<int32_t> actual;
    // The bounds choose the export: a negative minimum needs i16, a maximum above 255 needs u16,
    // and the rest fit u8. The samples are widened to int32_t so that one comparison serves all
    // three.
    if (c.min < 0) {
      for (int16_t v : noise<int16_t>(zorvan_m_waveform_noise_i16, kCount, static_cast<int16_t>(c.min),
                                      static_cast<int16_t>(c.max), &c.seed))
        actual.push_back(v);
    } else if (c.max > 255) {
      for (uint16_t v : noise<uint16_t>(zorvan_m_waveform_noise_u16, kCount,
                                        static_cast<uint16_t>(c.min), static_cast<uint16_t>(c.max),
                                        &c.seed))
        actual.push_back(v);
    } else {
      for (uint8_t v : noise<uint8_t>(zorvan_m_waveform_noise_u8, kCount, static_cast<uint8_t>(c.min),
                                      static_cast<uint8_t>(c.max), &c.seed))
        actual.push_back(v);
    }
    EXPECT_EQ(actual, expected) << c.min << ".." << c.max << " seed " << c.seed;
  }
}

// Where 2^32 is far from a multiple of the range, the distribution drops an
// output now and then and draws the next one instead: the noise drops the
// same ones.
TEST(Noise, IntegerNoiseDropsTheOutputsTheStandardDistributionDrops) {
  constexpr uint64_t kCount = 400'000;
  const uint32_t seed = 2024;
  // 2^32 mod 65175 is 65146: about six outputs of the run are dropped.
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int32_t> draw(0, 65174);
  std::vector<uint16_t> expected(kCount);
  for (uint16_t& v : expected)
    v = static_cast<uint16_t>(draw(engine));
  // This engine moves on by exactly one output per sample. If the one used by draw ends in the
  // same state, no output was dropped.
  std::mt19937 counted(seed);
  counted.discard(kCount);
  ASSERT_NE(engine, counted) << "the run drops no output: it proves nothing";
  // After a drop all later samples use outputs one place further on, so noise that kept the
  // dropped output would run out of step from there.
  EXPECT_EQ(noise<uint16_t>(zorvan_m_waveform_noise_u16, kCount, 0, 65174, &seed), expected);
}

TEST(Noise, SameSeedRepeatsOnEveryThread) {
  const uint32_t seed = 123456;
  const auto reference = noise<uint16_t>(zorvan_m_waveform_noise_u16, 4096, 0, 65535, &seed);
  // A repeated call on the same thread must start from the seed again and not continue where the
  // first one stopped.
  EXPECT_EQ(noise<uint16_t>(zorvan_m_waveform_noise_u16, 4096, 0, 65535, &seed), reference);
  std::vector<std::vector<uint16_t>> results(4);
  std::vector<std::thread> threads;
  // results already has its final size, so the references held by the threads stay valid, and each
  // thread writes to its own element only.
  for (auto& r : results)
    threads.emplace_back(
        [&r, seed] { r = noise<uint16_t>(zorvan_m_waveform_noise_u16, 4096, 0, 65535, &seed); });
  // All threads must have finished before their results are read.
  for (auto& t : threads)
    t.join();
  for (const auto& r : results)
    EXPECT_EQ(r, reference);
  EXPECT_EQ(seed, 123456u);
}

TEST(Noise, NullSeedComesFromTheClock) {
  std::set<std::vector<float>> distinct;
  for (int i = 0; i < 3; ++i) {
    // No seed is given, so the values cannot be predicted; only the bounds and the difference
    // between runs can be checked.
    const auto out = noise<float>(zorvan_m_waveform_noise_f32, 64, -1.0f, 1.0f, nullptr);
    for (float v : out) {
      EXPECT_GE(v, -1.0f);
      EXPECT_LE(v, 1.0f);
    }
    distinct.insert(out);
    // Gives the clock time to move on before the next call.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  // Equal runs collapse into one set entry. Two different ones out of three are enough, so the
  // test tolerates one pair that saw the same clock reading.
  EXPECT_GT(distinct.size(), 1u);
}

TEST(Noise, EqualBoundsAndZeroAmplitude) {
  const uint32_t seed = 99;
  for (uint8_t v : noise<uint8_t>(zorvan_m_waveform_noise_u8, 100, 17, 17, &seed))
    EXPECT_EQ(v, 17);
  // With equal bounds the span is zero, so u * 0 + 2.5 is exactly 2.5 for any u.
  for (double v : noise<double>(zorvan_m_waveform_noise_f64, 100, 2.5, 2.5, &seed))
    EXPECT_EQ(v, 2.5);
  // Amplitude 0 only clamps.
  const std::vector<int16_t> data = {-500, -10, 0, 10, 500};
  // Values inside the bounds must come back unchanged, while -500 and 500 move to -100 and 100.
  EXPECT_EQ(addNoise<int16_t>(zorvan_m_add_noise_i16, data, 0, -100, 100, &seed),
            (std::vector<int16_t>{-100, -10, 0, 10, 100}));
  // 0.25 has an exact float value, so a plain equality check is enough here too.
  const std::vector<float> floats = {-3.5f, 0.25f, 9.0f};
  EXPECT_EQ(addNoise<float>(zorvan_m_add_noise_f32, floats, 0.0f, -1.0f, 1.0f, &seed),
            (std::vector<float>{-1.0f, 0.25f, 1.0f}));
}

TEST(Noise, AddedNoiseStaysWithinBounds) {
  const uint32_t seed = 5;
  // The sums run from about -40000 to 105535, well past both bounds, so the smallest and largest
  // results must be exactly 1000 and 64000.
  const auto u16 = addNoise<uint16_t>(zorvan_m_add_noise_u16, ramp<uint16_t>(5000, 0, 65535), 40000,
                                      1000, 64000, &seed);
  EXPECT_EQ(*std::min_element(u16.begin(), u16.end()), 1000);
  EXPECT_EQ(*std::max_element(u16.begin(), u16.end()), 64000);
  const auto f64 =
      addNoise<double>(zorvan_m_add_noise_f64, ramp<double>(5000, -1, 1), 0.5, -0.75, 0.75, &seed);
  // Sums between about -1.5 and 1.5 are cut to the bounds, which are exact in binary, so no
  // tolerance is needed.
  for (double v : f64) {
    EXPECT_GE(v, -0.75);
    EXPECT_LE(v, 0.75);
  }
}

// A null data pointer is accepted when the count is 0, with a seed or without one, and the call
// still reports success.
TEST(Noise, CountZeroWritesNothing) {
  const uint32_t seed = 1;
  EXPECT_EQ(zorvan_m_waveform_noise_i16(nullptr, 0, -5, 5, &seed), 0);
  EXPECT_EQ(zorvan_m_waveform_noise_f32(nullptr, 0, -5, 5, nullptr), 0);
  EXPECT_EQ(zorvan_m_add_noise_u8(nullptr, 0, 5, 0, 255, &seed), 0);
  EXPECT_EQ(zorvan_m_add_noise_f64(nullptr, 0, 5, 0, 255, nullptr), 0);
}
