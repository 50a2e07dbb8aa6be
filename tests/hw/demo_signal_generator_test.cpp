// The demo signal generator against numpy and scipy on the same phase grid,
// and its rules for couplings, ranges, noise, positions and parameters.
#include "demo/demo_noise.h"
#include "demo/demo_signal_generator.h"

#include "math_oracle.h"
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Zorvan::DemoSignalGenerator;

namespace {

// A channel's sample type with its raw codes and input range.
struct Channel {
  const char* name;
  uint32_t dataRawType;
  // The float channels leave these at zero, since their samples are clipped to the range and not
  // turned into codes.
  uint64_t rawMin, rawZero, rawMax;
  double rangeMin, rangeMax;
  // Any raw type other than 5 and 6 counts as four bytes, so a new sample type needs a case here
  // and in fillBlock().
  size_t sampleSize() const { return dataRawType == 5 ? 1 : dataRawType == 6 ? 2 : 4; }
  bool isFloat() const { return dataRawType == 9; }
};

// These four channels span -2 to 2, so one code is 4 / 256 = 1/64 for u8, 1/1024 for u12 and
// 1/16384 for u16. A value of 1 on u8 is therefore code 128 + 64 = 192.
const Channel u8{"u8", 5, 0, 128, 255, -2, 2};
const Channel u12{"u16 12 bits", 6, 0, 2048, 4095, -2, 2};
const Channel u16{"u16 16 bits", 6, 0, 32768, 65535, -2, 2};
const Channel f32{"f32", 9, 0, 0, 0, -2, 2};
const Channel channels[] = {u8, u12, u16, f32};

struct Signal {
  uint32_t type = 1;
  // At the default rate a period is 1e6 / 1234.5, about 810.04 samples. As this is not a whole
  // number, successive periods are sampled at slightly different phases.
  double amplitude = 1, frequency = 1234.5, offset = 0, symmetry = 0.5, phase = 0;
  uint32_t coupling = 0;
  double sampleRate = 1e6;
  uint64_t position = 0;
};

// The type must be set before the symmetry, because setSymmetry() rounds according to the type in
// force at the call. Noise is off unless asked for, so that blocks can be compared sample by
// sample.
void configure(DemoSignalGenerator& g, const Channel& c, const Signal& s, bool noise = false) {
  g.setSignalType(s.type);
  g.setAmplitude(s.amplitude);
  g.setFrequency(s.frequency);
  g.setOffset(s.offset);
  g.setSymmetry(s.symmetry);
  g.setPhase(s.phase);
  g.setNoiseEnabled(noise);
  g.setRange(c.rangeMin, c.rangeMax);
  g.setCoupling(s.coupling);
  g.setDataRawType(c.dataRawType, c.rawMin, c.rawZero, c.rawMax);
  g.setSampleRate(s.sampleRate);
  g.setPosition(s.position);
}

// The block as doubles, whatever the sample type.
std::vector<double> fillBlock(DemoSignalGenerator& g, const Channel& c, uint64_t count,
                              std::pair<double, double>* range = nullptr) {
  std::vector<unsigned char> bytes(count * c.sampleSize());
  // Each call moves the generator's position on by count, so a second call continues the signal
  // instead of repeating it.
  const auto r = g.fill(bytes.data(), count);
  if (range != nullptr)
    *range = r;
  std::vector<double> out(count);
  for (uint64_t i = 0; i < count; ++i) {
    if (c.dataRawType == 5) {
      out[i] = bytes[i];
    } else if (c.dataRawType == 6) {
      uint16_t v;
      // memcpy reads the value without alignment or aliasing trouble. Codes and floats both
      // convert to double exactly, so tests may compare them with ==.
      std::memcpy(&v, bytes.data() + 2 * i, 2);
      out[i] = v;
    } else {
      float v;
      std::memcpy(&v, bytes.data() + 4 * i, 4);
      out[i] = v;
    }
  }
  return out;
}

// The math library is set up and shut down around each test. Generators are locals of the test
// bodies, so they are destroyed before TearDown() runs.
class DemoSignal : public testing::Test {
protected:
  void SetUp() override { zorvan_m_init(); }
  void TearDown() override { zorvan_m_fini(); }
};

// Channel and signal are held as copies, so a case stays valid after the loop variables it was
// built from are gone.
struct OracleCase {
  Channel channel;
  Signal signal;
  uint64_t count;
};

// numpy's sine, scipy's sawtooth and square on the grid of absolute sample
// positions, turned into codes by clamping first and rounding halves away
// from zero.
std::vector<std::vector<double>> oracle(const std::vector<OracleCase>& cases) {
  // All cases go into one script, so Python and its imports start only once. Seventeen digits
  // carry each parameter over without loss.
  std::ostringstream script;
  script.precision(17);
  // Whole periods are dropped from the start phase before the small per-sample steps are added,
  // which keeps precision at large positions. The triangle is advanced by sym / 2, half of its
  // rising part, so that phase 0 lies at the centre. A square with duty sym has the mean amp * (2
  // * sym - 1) about its centre; under AC the centre is moved by minus that amount, so the mean
  // becomes zero.
  script << "import numpy as np\nfrom scipy import signal\n"
            "def run(kind, n, rate, f, pos, phase, amp, offset, sym, ac, rawMin, rawZero, rawMax,"
            " rmin, rmax, integer):\n"
            "    S = rate / f\n"
            "    x = np.fmod(pos / S + phase, 1.0) + np.arange(n) / S\n"
            "    off = 0.0 if ac else offset\n"
            "    lsb = (rmax - rmin) / (rawMax - rawMin + 1)\n"
            "    def code(v):\n"
            "        if not integer:\n"
            "            return np.clip(v, rmin, rmax)\n"
            "        u = np.clip(rawZero + v / lsb, rawMin, rawMax)\n"
            "        return np.sign(u) * np.floor(np.abs(u) + 0.5)\n"
            "    if kind == 1:\n"
            "        return code(off + amp * np.sin(2 * np.pi * x))\n"
            "    if kind == 2:\n"
            "        return code(off + amp * signal.sawtooth(2 * np.pi * (x + sym / 2), width=sym))\n"
            "    centre = -amp * (2 * sym - 1) if ac else off\n"
            "    high, low = code(np.array(centre + amp)), code(np.array(centre - amp))\n"
            "    return np.where(signal.square(2 * np.pi * x, duty=sym) > 0, high, low)\n";
  for (const auto& c : cases) {
    const Signal& s = c.signal;
    const Channel& ch = c.channel;
    // Couplings 1 and 3 are passed on as AC, others as not AC. Each case prints one line, so row k
    // of the result belongs to case k.
    script << "print(' '.join(repr(float(v)) for v in run(" << s.type << ", " << c.count << ", "
           << s.sampleRate << ", " << s.frequency << ", " << s.position << ", " << s.phase << ", "
           << s.amplitude << ", " << s.offset << ", " << s.symmetry << ", "
           << (s.coupling == 1 || s.coupling == 3 ? "True" : "False") << ", " << ch.rawMin << ", "
           << ch.rawZero << ", " << ch.rawMax << ", " << ch.rangeMin << ", " << ch.rangeMax
           << ", " << (ch.isFloat() ? "False" : "True") << ")))\n";
  }
  return Zorvan::Test::numberRows(Zorvan::Test::runPython(script.str()));
}

TEST_F(DemoSignal, BasicTypesMatchNumpyAndScipy) {
  std::vector<OracleCase> cases;
  for (const Channel& ch : channels) {
    for (uint32_t type : {1u, 2u, 3u}) {
      const double asymmetric = type == 1 ? 0.5 : 0.3;  // numpy's sine is the symmetric cosine
      Signal plain;
      plain.type = type;
      cases.push_back({ch, plain, 2000});
      Signal shifted = plain;
      shifted.amplitude = 0.7;
      shifted.offset = 0.4;
      shifted.symmetry = asymmetric;
      shifted.phase = 0.2;
      // A far position tests the phase arithmetic: 987654321 samples are about 1219259.259
      // periods, so with the phase of 0.2 the block must start at 0.459 of a period.
      shifted.position = 987654321;
      cases.push_back({ch, shifted, 1500});
      Signal ac = shifted;  // AC couplings ignore the offset
      ac.coupling = 3;
      // If this offset leaked through, u8 codes would be off by 1.5 * 64 = 96, far beyond the
      // tolerance of one.
      ac.offset = 1.5;
      cases.push_back({ch, ac, 1000});
      Signal clipped = plain;  // past the range: end codes, never wrapped
      // The peak is 1.2 + 1.5 = 2.7, above the range, while the trough of -0.3 stays inside. On u8
      // the peak would be code 301, which must become 255; cut to eight bits it would wrap to 45.
      clipped.amplitude = 1.5;
      clipped.offset = 1.2;
      clipped.symmetry = asymmetric;
      clipped.frequency = 777;
      cases.push_back({ch, clipped, 1500});
    }
  }
  const auto expected = oracle(cases);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    // The loops above push four cases per type, in the order plain, shifted, AC and clipped, so k
    // % 4 names the variant. Adding a variant means changing this divisor.
    SCOPED_TRACE(std::string(c.channel.name) + " type " + std::to_string(c.signal.type) +
                 " case " + std::to_string(k % 4));
    DemoSignalGenerator g;
    configure(g, c.channel, c.signal);
    const auto got = fillBlock(g, c.channel, c.count);
    ASSERT_EQ(expected[k].size(), got.size());
    // Codes may differ by one where the value lies at a half code; floats by
    // rounding.
    size_t exact = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const double tolerance = c.channel.isFloat() ? 1e-5 : 1.0;
      ASSERT_NEAR(got[i], expected[k][i], tolerance) << "sample " << i;
      // Floats always count as exact, so the 99 % rule below bites only for integer codes. In a
      // block of 2000 samples, at most 20 codes may be off by one.
      exact += got[i] == expected[k][i] || c.channel.isFloat();
    }
    EXPECT_GE(exact, got.size() * 99 / 100);
    EXPECT_EQ(g.getPosition(), c.signal.position + c.count);
  }
}

TEST_F(DemoSignal, SineStartsAtTheCentreRisingAndTriangleAtTheCentre) {
  for (uint32_t type : {1u, 2u}) {
    DemoSignalGenerator g;
    Signal s;
    s.type = type;
    // A period is 1000 samples, so the second sample is about 0.0063 for the sine and 0.004 for
    // the triangle, well clear of the tolerance on the first.
    s.frequency = 1000;
    configure(g, f32, s);
    const auto x = fillBlock(g, f32, 10);
    EXPECT_NEAR(x[0], 0.0, 1e-6) << type;
    EXPECT_GT(x[1], x[0]) << type;
  }
}

TEST_F(DemoSignal, AcSquareIsCentredOnItsMean) {
  DemoSignalGenerator g;
  Signal s;
  s.type = 3;
  // With amplitude 1 and duty 0.25 the mean would be -0.5, so the levels move up to -0.5 and 1.5.
  // Over the one period of 1000 samples, 250 * 1.5 cancels 750 * 0.5. The offset of 1.7 must have
  // no effect. Both levels are exact in a float, which allows the == below.
  s.symmetry = 0.25;
  s.offset = 1.7;
  s.coupling = 1;
  s.frequency = 1000;
  configure(g, {"f32 wide", 9, 0, 0, 0, -4, 4}, s);
  std::pair<double, double> range;
  const auto x = fillBlock(g, {"f32 wide", 9, 0, 0, 0, -4, 4}, 1000, &range);
  EXPECT_EQ(range, std::make_pair(-0.5, 1.5));
  double sum = 0;
  for (double v : x) {
    EXPECT_TRUE(v == -0.5 || v == 1.5) << v;
    sum += v;
  }
  EXPECT_NEAR(sum / x.size(), 0.0, 1e-12);
}

TEST_F(DemoSignal, ConstantTypesAndCouplings) {
  struct Case {
    const char* name;
    Channel channel;
    uint32_t type, coupling;
    double offset;
    double expected;
  };
  // Type 0 ignores the offset and gives zero, except under coupling 4, where it gives the top of
  // the range. Type 4 gives the clamped offset, or zero under AC.
  const Case cases[] = {
      {"flat line is zero", u16, 0, 0, 1.0, 32768},
      {"flat line under resistance is the top code", u16, 0, 4, 0, 65535},
      {"flat line under resistance is the range maximum", {"f32 ohm", 9, 0, 0, 0, 0, 1e6}, 0, 4,
       0, 1e6},
      {"constant is the offset's code", u8, 4, 0, 1.0, 192},
      {"constant under AC is zero", u8, 4, 1, 1.0, 128},
      {"offset above the range gives the top code", u8, 4, 0, 100, 255},
      {"offset below the range gives code 0", u12, 4, 0, -100, 0},
      {"float offset is clamped to the range", f32, 4, 2, 7.5, 2},
  };
  for (const auto& c : cases) {
    DemoSignalGenerator g;
    Signal s;
    s.type = c.type;
    s.offset = c.offset;
    s.coupling = c.coupling;
    configure(g, c.channel, s);
    std::pair<double, double> range;
    const auto x = fillBlock(g, c.channel, 64, &range);
    // A constant signal has equal ends of its range, and both must match the samples exactly.
    EXPECT_EQ(range, std::make_pair(c.expected, c.expected)) << c.name;
    EXPECT_EQ(std::count(x.begin(), x.end(), c.expected), 64) << c.name;
  }
}

TEST_F(DemoSignal, OffsetsPastTheRangeNeverWrap) {
  for (const Channel& ch : {u8, u12, u16}) {
    for (uint32_t type : {1u, 2u, 3u, 5u}) {
      for (double offset : {50.0, -50.0}) {
        DemoSignalGenerator g;
        Signal s;
        s.type = type;
        s.offset = offset;
        // Type 5 has no offset, so a large amplitude drives it out of range instead; that is also
        // why its zero code is allowed below.
        s.amplitude = type == 5 ? 50.0 : 1.0;
        configure(g, ch, s);
        const auto x = fillBlock(g, ch, 500);
        // With an offset of 50 and amplitude 1 the signal lies between 49 and 51, far outside the
        // range, so only end codes may appear. On u8 a value of 49 would be code 3264, which would
        // wrap to 192 if it were not clamped first.
        for (double v : x)
          ASSERT_TRUE(v == ch.rawMin || v == ch.rawMax || (type == 5 && v == ch.rawZero))
              << ch.name << " type " << type << " offset " << offset << " value " << v;
      }
    }
  }
}

// Every known id, including the patterns: the range of an empty fill is
// the range of a real block, and the position stays.
TEST_F(DemoSignal, EmptyFillOnlyReturnsTheRange) {
  // The last id, 7, is one the generator does not know; it must keep the same rule.
  const uint32_t ids[] = {0,   1,   2,   3,   4,   5,   100, 101, 200,  201,  300,  301,
                          400, 401, 500, 501, 502, 600, 601, 602, 700,  800,  900,  1000,
                          1001, 1100, 1101, 1102, 1103, 1104, 1105, 7};
  for (const Channel& ch : channels) {
    for (uint32_t id : ids) {
      for (bool noise : {false, true}) {
        DemoSignalGenerator g;
        Signal s;
        s.type = id;
        s.offset = 0.3;
        s.position = 4242;
        configure(g, ch, s, noise);
        const auto empty = g.fill(nullptr, 0);
        EXPECT_EQ(g.getPosition(), 4242u);
        std::pair<double, double> real;
        // The sine's period is about 810 samples, so 100 samples do not show both of its extremes.
        // The two ranges can agree only if they come from the settings and not from the samples
        // written.
        fillBlock(g, ch, 100, &real);
        EXPECT_EQ(empty, real) << ch.name << " id " << id << " noise " << noise;
      }
    }
  }
}

TEST_F(DemoSignal, BlocksJoinIntoOneSignal) {
  for (const Channel& ch : channels) {
    for (uint32_t type : {1u, 2u, 3u, 5u, 200u, 500u, 900u, 1000u, 1100u}) {
      Signal s;
      s.type = type;
      s.symmetry = 0.3;
      s.frequency = 3141.5;
      s.position = 123456;
      s.sampleRate = type == 5 ? 1e7 : type >= 100 ? 3.3e6 : 1e6;
      // Two generators with equal settings are needed because fill() moves the position. One fills
      // 1024 samples at once, the other 1000 and then 24 from where it stopped.
      DemoSignalGenerator whole, parts;
      configure(whole, ch, s);
      configure(parts, ch, s);
      const auto one = fillBlock(whole, ch, 1024);
      auto joined = fillBlock(parts, ch, 1000);
      const auto rest = fillBlock(parts, ch, 24);
      joined.insert(joined.end(), rest.begin(), rest.end());
      EXPECT_EQ(parts.getPosition(), whole.getPosition());
      for (size_t i = 0; i < one.size(); ++i) {
        if (type <= 3) {
          // The phase is worked out afresh at the start of the second block, so basic signals may
          // differ by rounding: one code, or 1e-5 for floats.
          ASSERT_NEAR(joined[i], one[i], ch.isFloat() ? 1e-5 : 1.0)
              << ch.name << " type " << type << " sample " << i;
        } else if (joined[i] != one[i]) {
          // A pattern's run boundary may move by one sample at the join.
          const bool nearJoin = i >= 999 && i <= 1001;
          EXPECT_TRUE(nearJoin) << ch.name << " type " << type << " sample " << i;
        }
      }
    }
  }
}

TEST_F(DemoSignal, NoiseStaysWithinItsWidthAndTheCodes) {
  struct Case {
    Channel channel;
    double offset;
    double width;
  };
  // Integer widths are in codes and come to 0.2 % of the code count: 65536 gives 131, 4096 gives 8
  // and 256 gives 1. The float width is 0.25 % of the span of 4. The offset 1.999 puts the noise
  // against the top of the range.
  const Case cases[] = {{u16, 0, 131}, {u12, 0, 8}, {u8, 0, 1}, {u16, 1.999, 131}, {f32, 0, 0.01}};
  for (const auto& c : cases) {
    DemoSignalGenerator g;
    Signal s;
    s.type = 4;
    s.offset = c.offset;
    configure(g, c.channel, s, true);
    std::pair<double, double> range;
    // Several noise pieces, the last one short.
    const auto x = fillBlock(g, c.channel, 3 * Zorvan::DemoNoise::kPieceSamples + 7, &range);
    // rawMax + 1 is the number of codes, as rawMin is 0 in these channels. For the offset 1.999 on
    // u16 the centre is 32768 + 32751.6, rounded to 65520.
    const double centre = c.channel.isFloat() ? c.offset
                                              : std::round(c.channel.rawZero +
                                                           c.offset / (4.0 / (c.channel.rawMax + 1)));
    const double top = c.channel.isFloat() ? c.channel.rangeMax : c.channel.rawMax;
    const double bottom = c.channel.isFloat() ? c.channel.rangeMin : c.channel.rawMin;
    // The noise band is cut at the ends of the range: around 65520 it runs from 65389 to 65535,
    // not to 65651.
    const double low = std::max(bottom, centre - c.width), high = std::min(top, centre + c.width);
    EXPECT_NEAR(range.first, low, 1e-6) << c.channel.name;
    EXPECT_NEAR(range.second, high, 1e-6) << c.channel.name;
    const auto [mn, mx] = std::minmax_element(x.begin(), x.end());
    EXPECT_GE(*mn, low - 1e-6) << c.channel.name;
    EXPECT_LE(*mx, high + 1e-6) << c.channel.name;
    EXPECT_LT(*mn, centre) << c.channel.name;  // the noise spreads both ways
    if (high > centre) {
      EXPECT_GT(*mx, centre) << c.channel.name;
    }
  }
}

// A long block gets its noise piece by piece from separately seeded streams:
// scipy checks that the noise of two channels filled at once is uniform with
// the expected width, in every piece, and that no piece repeats or follows
// another (a shared seed would give a correlation of 1).
TEST_F(DemoSignal, LongBlockNoiseIsUniformAndPiecesAreIndependent) {
  const uint64_t piece = Zorvan::DemoNoise::kPieceSamples;
  // Five full pieces and a remainder of 4321 samples make six pieces per channel, the last one
  // short.
  const uint64_t count = 5 * piece + 4321;
  Signal s;
  s.type = 4;
  DemoSignalGenerator generators[2];
  std::vector<double> blocks[2];
  for (auto& g : generators)
    configure(g, f32, s, true);
  {
    // Both channels are filled at the same time so that a seed shared between threads would show
    // up. The threads touch separate generators and separate blocks, and join() comes before
    // either block is read.
    std::thread other([&] { blocks[1] = fillBlock(generators[1], f32, count); });
    blocks[0] = fillBlock(generators[0], f32, count);
    other.join();
  }
  std::string input;
  for (const auto& block : blocks) {
    for (const double v : block) {
      // The values came from floats, so the cast back loses nothing, and the script reads these
      // raw bytes as float32.
      const float f = static_cast<float>(v);
      input.append(reinterpret_cast<const char*>(&f), sizeof f);
    }
  }
  std::ostringstream script;
  script.precision(17);
  // Uniform noise on [-a, a) has a standard deviation of a / sqrt(3), the yardstick for the mean
  // and for each piece's spread. Pieces of unequal length are compared over the shorter one. The
  // lag value correlates each sample with the next one in its channel.
  script << "import sys, itertools\nimport numpy as np\nfrom scipy import stats\n"
            "n, piece = " << count << ", " << piece << "\n"
            "a = float(np.float32(4 * 0.0025))\n"
            "x = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).astype(float)\n"
            "chans = x.reshape(2, n)\n"
            "sd = a / np.sqrt(3)\n"
            "ks = min(stats.kstest(c, stats.uniform(loc=-a, scale=2 * a).cdf).pvalue for c in chans)\n"
            "z = max(abs(c.mean()) / (sd / np.sqrt(n)) for c in chans)\n"
            "parts = [c[i:i + piece] for c in chans for i in range(0, n, piece)]\n"
            "ratios = [p.std() / sd for p in parts]\n"
            "def corr(p, q):\n"
            "    m = min(len(p), len(q))\n"
            "    return abs(np.corrcoef(p[:m], q[:m])[0, 1])\n"
            "pairs = max(corr(p, q) for p, q in itertools.combinations(parts, 2))\n"
            "lag = max(abs(np.corrcoef(c[:-1], c[1:])[0, 1]) for c in chans)\n"
            "print(len(parts), ks, z, min(ratios), max(ratios), pairs, lag)\n";
  const auto rows = Zorvan::Test::numberRows(Zorvan::Test::runPython(script.str(), input));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 7u);
  const auto& r = rows[0];
  EXPECT_EQ(r[0], 12);          // six pieces per channel
  // The limits are loose because correct noise also strays. The shortest pieces have 4321 samples,
  // where unrelated noise correlates by about 1 / sqrt(4321) = 0.015, so 0.08 is more than five
  // times that.
  EXPECT_GT(r[1], 1e-6);        // Kolmogorov-Smirnov against uniform [-a, a)
  EXPECT_LT(r[2], 6);           // mean 0, in standard errors
  EXPECT_GT(r[3], 0.96);        // every piece has noise of the full width...
  EXPECT_LT(r[4], 1.04);        // ...and no more
  EXPECT_LT(r[5], 0.08);        // no two pieces alike, across channels too
  EXPECT_LT(r[6], 0.02);        // consecutive samples unrelated
}

TEST_F(DemoSignal, UnknownIdWritesNoSignalButGetsNoise) {
  DemoSignalGenerator g;
  Signal s;
  s.type = 7;
  configure(g, u16, s);
  EXPECT_FALSE(g.hasAmplitude() || g.hasFrequency() || g.hasOffset() || g.hasSymmetry() ||
               g.hasPhase() || g.hasNoiseEnabled());
  // The block is filled with a marker value first, so any write by fill() shows. The position must
  // still move on by 256.
  std::vector<uint16_t> block(256, 1000);
  EXPECT_EQ(g.fill(block.data(), block.size()), std::make_pair(0.0, 0.0));
  EXPECT_EQ(std::count(block.begin(), block.end(), 1000), 256);
  EXPECT_EQ(g.getPosition(), 256u);
  g.setNoiseEnabled(true);
  // Noise is added to what the buffer already holds, so samples stay within 131 of the marker. The
  // returned range is that of noise around code 0, with its lower end cut at 0.
  EXPECT_EQ(g.fill(block.data(), block.size()), std::make_pair(0.0, 131.0));
  EXPECT_LT(std::count(block.begin(), block.end(), 1000), 256);
  for (uint16_t v : block)
    EXPECT_LE(std::abs(v - 1000), 131);
  // An unknown type has no period, so the position stays at 512 after two blocks of 256.
  g.setStartPosition(0.5);
  EXPECT_EQ(g.getPosition(), 512u);
}

TEST_F(DemoSignal, SymmetryKeepsFiveDecimalsForTheSquareOnly) {
  DemoSignalGenerator g;
  g.setSignalType(3);
  g.setSymmetry(0.123456);
  EXPECT_EQ(g.getSymmetry(), 0.12346);
  // In units of the fifth decimal this is 0.5, which must round up to 1.
  g.setSymmetry(0.000005);
  EXPECT_EQ(g.getSymmetry(), 0.00001);  // halves away from zero
  g.setSignalType(1);
  // Rounding happens when the symmetry is set, not when it is read: a value stored under the sine
  // stays unrounded after the switch to the square.
  g.setSymmetry(0.123456);
  g.setSignalType(3);
  EXPECT_EQ(g.getSymmetry(), 0.123456);
}

TEST_F(DemoSignal, HasQueriesFollowTheSignalType) {
  struct Case {
    uint32_t id;
    bool amplitude, frequency, offset, symmetry, phase, noise;
  };
  // The last id, 1106, lies just past a known one and must report no parameter at all, noise
  // included.
  const Case cases[] = {
      {0, false, false, false, false, false, false}, {1, true, true, true, true, true, true},
      {3, true, true, true, true, true, true},        {4, false, false, true, false, false, true},
      {5, true, false, false, false, false, true},    {101, true, false, false, false, false, true},
      {300, false, false, false, false, false, true}, {900, false, false, false, true, false, true},
      {1105, false, false, false, false, false, true}, {1106, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    DemoSignalGenerator g;
    g.setSignalType(c.id);
    EXPECT_EQ(g.hasAmplitude(), c.amplitude) << c.id;
    EXPECT_EQ(g.hasFrequency(), c.frequency) << c.id;
    EXPECT_EQ(g.hasOffset(), c.offset) << c.id;
    EXPECT_EQ(g.hasSymmetry(), c.symmetry) << c.id;
    EXPECT_EQ(g.hasPhase(), c.phase) << c.id;
    EXPECT_EQ(g.hasNoiseEnabled(), c.noise) << c.id;
  }
}

TEST_F(DemoSignal, StartPositionIsAFractionOfThePeriod) {
  struct Case {
    uint32_t id;
    double rate;
    uint64_t expected;
  };
  // The expected value is 0.5 * period * rate with the fraction cut off: for type 5, half of 11.9
  // us at 1 MHz is 5.95 samples, giving 5. The frequency of 2500 Hz matters only for type 1, as
  // the other types here have none.
  const Case cases[] = {
      {1, 1e6, 200},        // half of 1 / 2500 s
      {0, 1e6, 0},          {4, 1e6, 0},
      {5, 1e6, 5},          // 11.9 us
      {100, 1e3, 5000},     // 10 s
      {200, 1e6, 100000},   // 0.2 s
      {500, 1e6, 10000},    // 0.02 s
      {900, 1e3, 85},       // 0.17 s
      {1001, 1e6, 246460},  // 0.49292 s
      {1104, 1e7, 10692},   // 2.1384 ms
      {7, 1e6, 99},         // unknown: unchanged
  };
  for (const auto& c : cases) {
    DemoSignalGenerator g;
    g.setSignalType(c.id);
    g.setFrequency(2500);
    g.setSampleRate(c.rate);
    // Starting from 99 tells a position set to 0, as for types 0 and 4, from one left alone, as
    // for the unknown id.
    g.setPosition(99);
    g.setStartPosition(0.5);
    EXPECT_EQ(g.getPosition(), c.expected) << c.id;
  }
}

}  // namespace
