// The base rules of generator settings verification.

#include "devices/abstract_hardware_generator_verify.h"
#include "devices/generator_numbering.h"
#include "hw/settings_test_values.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Feeds settings beyond, inside and at the edge of the limits to AbstractHardwareGeneratorVerify
// and checks the values it answers. Every test starts from the record built here, then makes a
// verifier over it; several change the record afterwards and expect the next call to follow, so
// the record has to outlive its verifier. Amplitude and offset are checked against a shared output
// window of -12 to 12, the other settings against their own bounds. The burst segment counts are
// compared with worked examples and with an exhaustive search in Python.
GeneratorCapabilities generatorCapabilities() {
  GeneratorCapabilities c;
  c.amplitudeMin = 0.01;
  c.amplitudeMax = 12;
  c.amplitudeRanges = {0.8, 12};
  c.offsetMin = -12;
  c.offsetMax = 12;
  c.amplitudeOffsetCoupled = true;
  c.outputValueMin = -12;
  c.outputValueMax = 12;
  c.frequencyMin = {1e-3, 1};
  c.frequencyMax[FrequencyMode::Signal].fill(40e6);
  c.frequencyMax[FrequencyMode::Sample].fill(240e6);
  c.frequencyMax[FrequencyMode::Signal][SignalType::Square] = 5e6;
  c.phaseMin = 0;
  c.phaseMax = 1;
  c.symmetryMin = 0.1;
  c.symmetryMax = 0.9;
  c.widthMin = 20e-9;
  c.edgeTimeMin = 10e-9;
  c.dataLengthMin = 2;
  c.dataLengthMax = 1 << 20;
  c.burstSampleCountMin = 1;
  c.burstSampleCountMax = 1'000'000;
  return c;
}

TEST(GeneratorVerify, Amplitude) {
  GeneratorCapabilities record = generatorCapabilities();
  AbstractHardwareGeneratorVerify verify(record);
  const uint32_t sine = SignalType::Sine;
  const uint32_t pulse = SignalType::Pulse;
  // Ranges: a fixed range caps unless auto ranging or the index is past the list.
  EXPECT_EQ(verify.verifyAmplitude(sine, false, 0, false, 5, 0), 0.8);
  // The list has two entries, so index 2 is the first one past its end and only amplitudeMax
  // limits the request.
  EXPECT_EQ(verify.verifyAmplitude(sine, false, 2, false, 5, 0), 5);
  EXPECT_EQ(verify.verifyAmplitude(sine, true, 0, false, 5, 0), 5);
  EXPECT_EQ(verify.verifyAmplitude(sine, false, 9, false, 50, 0), 12);
  EXPECT_EQ(verify.verifyAmplitude(sine, true, 0, false, 0.001, 0), 0.01);
  // A pulse from an offset of -5 V: down when inverted, so the floor limits.
  EXPECT_EQ(verify.verifyAmplitude(pulse, true, 0, true, 10, -5), 7);
  // A pulse that is not inverted rises from the offset: -5 + 10 = 5 stays below 12. From +5 it
  // would reach 15, so the next line gets 12 - 5 = 7.
  EXPECT_EQ(verify.verifyAmplitude(pulse, true, 0, false, 10, -5), 10);
  EXPECT_EQ(verify.verifyAmplitude(pulse, true, 0, false, 10, 5), 7);
  EXPECT_EQ(verify.verifyAmplitude(pulse, true, 0, true, 10, 5), 10);
  // Symmetric signals: both sides of the offset.
  EXPECT_EQ(verify.verifyAmplitude(sine, true, 0, false, 10, 5), 7);
  // A sine swings to both sides, so the nearer limit decides: min(12 + 5, -5 + 12) = 7.
  EXPECT_EQ(verify.verifyAmplitude(sine, true, 0, false, 10, -5), 7);
  EXPECT_EQ(verify.verifyAmplitude(sine, true, 0, false, 4, 5), 4);
  // Not clamped to the minimum again after the output range.
  EXPECT_EQ(verify.verifyAmplitude(sine, true, 0, false, 1, 12), 0);
  // The verifier is not rebuilt, so it must read the live record. Uncoupled, the output window no
  // longer limits the amplitude and 10 passes at an offset of 5.
  record.amplitudeOffsetCoupled = false;
  EXPECT_EQ(verify.verifyAmplitude(sine, true, 0, false, 10, 5), 10);
}

TEST(GeneratorVerify, Offset) {
  GeneratorCapabilities record = generatorCapabilities();
  AbstractHardwareGeneratorVerify verify(record);
  // The third argument is the offset and the fourth the amplitude: a peak of 10 + 5 = 15 is too
  // high, so the offset falls to 12 - 5 = 7.
  EXPECT_EQ(verify.verifyOffset(SignalType::Sine, false, 10, 5), 7);
  // DC has no swing, so the amplitude of 5 takes nothing from the window.
  EXPECT_EQ(verify.verifyOffset(SignalType::DC, false, 10, 5), 10);
  EXPECT_EQ(verify.verifyOffset(SignalType::Sine, false, -10, 5), -7);
  EXPECT_EQ(verify.verifyOffset(SignalType::Sine, false, 20, 0), 12);
  // Inverted, the pulse goes down from the offset, to -15 here, and the offset rises to -12 + 5 =
  // -7. Not inverted, it spans -10 to -5 and passes unchanged.
  EXPECT_EQ(verify.verifyOffset(SignalType::Pulse, true, -10, 5), -7);
  EXPECT_EQ(verify.verifyOffset(SignalType::Pulse, false, -10, 5), -10);
  EXPECT_EQ(verify.verifyOffset(SignalType::Pulse, false, 10, 5), 7);
  EXPECT_EQ(verify.verifyOffset(SignalType::Pulse, true, 10, 5), 10);
  // The output range applies even when amplitude and offset are not coupled.
  record.amplitudeOffsetCoupled = false;
  EXPECT_EQ(verify.verifyOffset(SignalType::Sine, false, 10, 5), 7);
}

TEST(GeneratorVerify, FrequencyPhaseSymmetryDataLength) {
  GeneratorCapabilities record = generatorCapabilities();
  AbstractHardwareGeneratorVerify verify(record);
  EXPECT_EQ(verify.verifyFrequency(0, SignalType::Sine, 0, 1e9, 0), 40e6);
  EXPECT_EQ(verify.verifyFrequency(0, SignalType::Square, 0, 1e9, 0), 5e6);
  EXPECT_EQ(verify.verifyFrequency(1, SignalType::Arbitrary, 0, 1e9, 0), 240e6);
  // The minimum depends on the frequency mode too: mode 1 starts at 1, mode 0 at 1e-3.
  EXPECT_EQ(verify.verifyFrequency(1, SignalType::Arbitrary, 0, 0.5, 0), 1);
  // NaN has to come back as NaN instead of as one of the bounds. It compares unequal even to
  // itself, hence isnan.
  EXPECT_TRUE(std::isnan(verify.verifyFrequency(0, SignalType::Sine, 0, kNaN, 0)));
  // A mode or signal type without a table entry answers 0, and the out-of-range type 1000 must not
  // be used as an index.
  EXPECT_EQ(verify.verifyFrequency(FrequencyMode::None, SignalType::Sine, 0, 1e3, 0), 0);
  EXPECT_EQ(verify.verifyFrequency(0, SignalType::None, 0, 1e3, 0), 0);
  EXPECT_EQ(verify.verifyFrequency(0, 1000, 0, 1e3, 0), 0);
  EXPECT_EQ(verify.verifyPhase(0, 1.5), 1);
  EXPECT_EQ(verify.verifyPhase(0, -0.5), 0);
  EXPECT_EQ(verify.verifySymmetry(0, 0), 0.1);
  EXPECT_EQ(verify.verifySymmetry(0, 0.95), 0.9);
  EXPECT_EQ(verify.verifyDataLength(1, SignalType::Arbitrary), 2u);
  // The clamp has to happen in 64 bits. Cut to 32 bits first, 2^40 would become 0 and end at the
  // minimum of 2.
  EXPECT_EQ(verify.verifyDataLength(uint64_t{1} << 40, SignalType::Arbitrary), 1u << 20);
  // Crossed bounds: the upper one wins.
  record.phaseMin = 0.8;
  record.phaseMax = 0.2;
  // 0.5 is raised to 0.8 and then lowered to 0.2; clamping in the other order would give 0.8.
  EXPECT_EQ(verify.verifyPhase(0, 0.5), 0.2);
}

TEST(GeneratorVerify, WidthAndEdges) {
  GeneratorCapabilities record = generatorCapabilities();
  AbstractHardwareGeneratorVerify verify(record);
  const uint32_t pulse = SignalType::Pulse;
  // Without a positive frequency there is no period to fit a pulse into, so the width is 0, below
  // widthMin.
  EXPECT_EQ(verify.verifyWidth(pulse, 1e-6, 0), 0);
  EXPECT_EQ(verify.verifyWidth(pulse, 1e-6, -1), 0);
  // The gap needs widthMin as well: a period of 1000 ns less 20 ns leaves 980 ns.
  EXPECT_DOUBLE_EQ(verify.verifyWidth(pulse, 2e-6, 1e6), 980e-9);
  EXPECT_EQ(verify.verifyWidth(pulse, 1e-9, 1e6), 20e-9);
  // A frequency so high that pulse and gap cannot both fit: the upper wins.
  EXPECT_DOUBLE_EQ(verify.verifyWidth(pulse, 1e-9, 40e6), 25e-9 - 20e-9);
  // Edges: 1.6 times the shorter of pulse and gap, less the other edge.
  EXPECT_DOUBLE_EQ(verify.verifyLeadingEdgeTime(pulse, 1, 1e6, 0.5, 200e-9, 0), 320e-9);
  EXPECT_DOUBLE_EQ(verify.verifyTrailingEdgeTime(pulse, 1, 1e6, 0.5, 200e-9, 20e-9), 300e-9);
  EXPECT_EQ(verify.verifyEdgeTime(pulse, 1e-12, 1e6, 0.5, 200e-9, 0), 10e-9);
  // The other edge uses up the whole 1.6 * 200 ns = 320 ns. The remainder beats edgeTimeMin and
  // may carry a rounding error, so the comparison has a tolerance.
  EXPECT_NEAR(verify.verifyEdgeTime(pulse, 50e-9, 1e6, 0.5, 200e-9, 320e-9), 0, 1e-20);
  // 320 ns less 400 ns is negative and must end at 0.
  EXPECT_EQ(verify.verifyEdgeTime(pulse, 50e-9, 1e6, 0.5, 200e-9, 400e-9), 0);
  EXPECT_EQ(verify.verifyEdgeTime(pulse, 50e-9, 0, 0.5, 200e-9, 0), 0);
  for (uint32_t type = 0; type < 8; ++type) {
    if (type != pulse) {
      EXPECT_EQ(verify.verifyEdgeTime(type, 50e-9, 1e6, 0.5, 200e-9, 0), 0) << type;
    }
  }
}

TEST(GeneratorVerify, BurstSegmentCountExamples) {
  struct Case {
    uint64_t length;
    uint64_t request;
    uint64_t bound;
    uint64_t expected;
  };
  GeneratorCapabilities record = generatorCapabilities();
  AbstractHardwareGeneratorVerify verify(record);
  // The answer is the divisor of the length nearest to the request, none above the bound, and the
  // smaller one on a tie. For 100 and 22, 20 is 2 away and 25 is 3 away, so 20 wins; for 12 and 5,
  // both 4 and 6 are 1 away, so 4 wins. 97 is prime and itself exceeds the bound of 50, which
  // leaves 1.
  const Case cases[] = {
      {100, 6, 7, 5},    {100, 7, 7, 5},    {100, 22, 30, 20}, {100, 23, 30, 25},
      {100, 0, 30, 1},   {100, 25, 30, 25}, {100, 99, 30, 25}, {97, 40, 50, 1},
      {12, 5, 12, 4},    {12, 5, 5, 4},     {1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    record.burstSampleCountMax = c.bound;
    EXPECT_EQ(verify.verifyBurstSegmentCount(c.request, 0, 0, c.length, 1e3), c.expected)
        << c.length << " " << c.request << " " << c.bound;
  }
}

TEST(GeneratorVerify, BurstSegmentCountWithoutABoundIsOne) {
  GeneratorCapabilities record = generatorCapabilities();
  AbstractHardwareGeneratorVerify verify(record);
  record.burstSampleCountMax = 0;  // no burst sample count
  EXPECT_EQ(verify.verifyBurstSegmentCount(10, 0, 0, 100, 1e3), 1u);
  record.burstSampleCountMax = 1000;
  // The bound includes length divided by this minimum, so zero must be caught before the division.
  record.burstSampleCountMin = 0;  // a record that breaks its invariant
  EXPECT_EQ(verify.verifyBurstSegmentCount(10, 0, 0, 100, 1e3), 1u);
  record.burstSampleCountMin = 200;  // shorter than one segment
  EXPECT_EQ(verify.verifyBurstSegmentCount(10, 0, 0, 100, 1e3), 1u);
  // A length of zero holds no segment at all, yet the answer stays 1.
  EXPECT_EQ(verify.verifyBurstSegmentCount(10, 0, 0, 0, 1e3), 1u);
}

TEST(GeneratorVerify, BurstSegmentCountAgreesWithABruteForceSearch) {
  // Python draws lengths, requests and bounds and searches every divisor.
  const std::string cases = runPython(R"(
import random
random.seed(4161)
def nearest(length, request, minimum, maximum):
    bound = min(maximum, length // minimum) if minimum else 0
    if bound == 0:
        return 1
    r = min(bound, max(request, 1))
    divisors = [d for d in range(1, min(bound, length) + 1) if length % d == 0]
    return min(divisors, key=lambda d: (abs(d - r), d))
for i in range(3000):
    if i < 30:
        length = random.choice([720720, 65536, 1000000, 999983, 2 * 999983])
    else:
        length = random.choice([random.randint(1, 200), random.randint(1, 5000)])
    minimum = random.choice([1, 1, 2, 3, 16, 1000])
    maximum = random.choice([0, 1, 7, 100, 5000, 1000000])
    request = random.choice([0, 1, random.randint(0, 300), random.randint(0, 2 * length)])
    print(length, request, minimum, maximum, nearest(length, request, minimum, maximum))
)");
  GeneratorCapabilities record = generatorCapabilities();
  AbstractHardwareGeneratorVerify verify(record);
  std::istringstream lines(cases);
  uint64_t length = 0;
  uint64_t request = 0;
  uint64_t expected = 0;
  size_t count = 0;
  // Extraction writes the two limits straight into the record the verifier reads, so each line of
  // output brings its own limits. The order must match the Python print call.
  while (lines >> length >> request >> record.burstSampleCountMin >> record.burstSampleCountMax >>
         expected) {
    EXPECT_EQ(verify.verifyBurstSegmentCount(request, 0, 0, length, 1e3), expected)
        << length << " " << request << " " << record.burstSampleCountMin << " "
        << record.burstSampleCountMax;
    ++count;
  }
  // Empty or cut-off Python output would end the loop early and pass without comparisons; the
  // count rules that out.
  EXPECT_EQ(count, 3000u);
}

TEST(GeneratorVerify, BurstSegmentCountOfAHugeLengthStaysQuick) {
  GeneratorCapabilities record = generatorCapabilities();
  // With this maximum the bound comes from length / 1 = 2^40, so trying each candidate in turn
  // would take far too long.
  record.burstSampleCountMax = UINT64_MAX;
  AbstractHardwareGeneratorVerify verify(record);
  // 2^40 with a request near its square root: divisors are powers of two.
  EXPECT_EQ(verify.verifyBurstSegmentCount(1'000'000, 0, 0, uint64_t{1} << 40, 1e3), 1u << 20);
  // 3,000,000 lies 902,848 above 2^21 and 1,194,304 below 2^22, so the lower power is nearer.
  EXPECT_EQ(verify.verifyBurstSegmentCount(3'000'000, 0, 0, uint64_t{1} << 40, 1e3), 1u << 21);
}

}  // namespace
