// Waveform upload: float samples scaled to 16-bit codes exactly as numpy's
// float32 arithmetic does, raw samples fitted to the instrument's length
// and resolution, and nothing changed by a refused or failed upload.

#include "core/sample_helpers.h"
#include "hw/generator_fixture.h"
#include "hw/generator_scale_oracle.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Overrides the values the length and resolution tests lean on. At 16 bits no low bits are
// cleared, a minimum of 4 makes a two-sample upload need stretching, and a maximum of 1 << 20 lets
// one extra sample be refused with a small buffer.
GeneratorCapabilities sixteenBitArbitrary() {
  GeneratorCapabilities capabilities = fakeGeneratorCapabilities();
  capabilities.resolution = 16;
  capabilities.dataLengthMin = 4;
  capabilities.dataLengthMax = 1 << 20;
  return capabilities;
}

// Switches the type before clearing the call log, so what the driver records afterwards stems from
// the test's own uploads and not from this setup.
GeneratorUnderTest arbitraryGenerator(const GeneratorCapabilities& capabilities) {
  GeneratorUnderTest g = makeGenerator(capabilities);
  g.generator->setSignalType(SignalType::Arbitrary);
  g.driver->clearCalls();
  return g;
}

// The settings hold the waveform as bytes. Copying them with memcpy reads them as 16-bit codes
// without breaking aliasing or alignment rules.
std::vector<uint16_t> storedCodes(const Generator& generator) {
  const std::vector<uint8_t>& data = generator.getSettings().data;
  std::vector<uint16_t> codes(data.size() / 2);
  std::memcpy(codes.data(), data.data(), codes.size() * 2);
  return codes;
}

// The codes the driver was last handed.
std::vector<uint16_t> sentCodes(const FakeHardwareGenerator& driver) {
  // The log is held in a local, which keeps the reference to the last call's data alive until its
  // codes are copied out.
  const auto calls = driver.calls();
  EXPECT_FALSE(calls.empty());
  // EXPECT_FALSE records a failure but lets the function go on, and back() on an empty log would
  // be undefined.
  if (calls.empty())
    return {};
  const std::vector<uint8_t>& data = calls.back().settings.data;
  std::vector<uint16_t> codes(data.size() / 2);
  std::memcpy(codes.data(), data.data(), codes.size() * 2);
  return codes;
}

// Whether the largest negative sample comes out as 0, one below the code
// that +m's mirror image would suggest.
bool negativePeakGivesZero(float m) {
  // The scale is divided in double and then rounded to float, and that rounding decides the
  // result. Floats just below 32768 are 1/512 apart, so the product may be -32767.001953125
  // instead of -32767. Adding 32768 then gives 0.998046875, which truncates to 0 where 1 was due.
  const auto s = static_cast<float>(32767.0 / static_cast<double>(m));
  const float product = -m * s;
  const float shifted = product + 32768.0f;
  return static_cast<int32_t>(shifted) == 0;
}

TEST(GeneratorSetData, CodesEqualNumpysFloat32ArithmeticBitForBit) {
  // A fixed seed repeats the same waveforms on each run, so a failing index can be looked into
  // again.
  std::mt19937 random(20261214);
  std::vector<std::vector<float>> waveforms;
  std::uniform_real_distribution<float> unit(-1, 1);
  // Random waveforms at amplitudes over the whole float range.
  for (const float amplitude : {1.0f, 1e-3f, 7.3f, 3e4f, 1e30f, 2e-30f}) {
    std::vector<float> samples(777);
    for (float& sample : samples)
      sample = unit(random) * amplitude;
    waveforms.push_back(samples);
  }
  // Peaks whose negative gives 0: found among random ones, about one in
  // seven.
  int zeroPeaks = 0;
  std::uniform_real_distribution<float> peaks(0.01f, 100.0f);
  while (zeroPeaks < 20) {
    const float m = peaks(random);
    if (!negativePeakGivesZero(m))
      continue;
    ++zeroPeaks;
    // Both signs of the peak are present, so the code for -m can be 0 while zero stays at 32768.
    // The two fractions add codes between.
    waveforms.push_back({-m, m, 0, m / 2, -m / 3});
  }
  // Subnormal samples under a normal peak, subnormal peaks, tiny normal
  // peaks below the single-precision scale's reach, and signed zeros.
  waveforms.push_back({1.0f, 1e-40f, -3e-41f, -1.0f, 0.0f});
  // For these three peaks 32767 / peak exceeds the largest float, about 3.4e38. Even 9e-35 gives
  // about 3.64e38, so a scale rounded to single precision would be infinite.
  waveforms.push_back({1e-40f, -3e-41f, 0.0f, 7e-45f, -1e-40f});
  waveforms.push_back({1e-36f, -5e-37f, 0.0f, 3e-37f});
  waveforms.push_back({9e-35f, -9e-35f, 1e-35f});
  waveforms.push_back({0.0f, -0.0f, 0.0f, -0.0f});

  const std::vector<std::vector<uint16_t>> expected = numpyGeneratorCodes(waveforms);
  // The loop indexes the expected codes by waveform, so a short answer must end the test here.
  ASSERT_EQ(expected.size(), waveforms.size());
  for (size_t i = 0; i < waveforms.size(); ++i) {
    const std::vector<float>& samples = waveforms[i];
    GeneratorCapabilities capabilities = sixteenBitArbitrary();
    // One waveform above has three samples. Under the usual minimum of 4 it would need stretching,
    // and its codes would no longer match one to one.
    capabilities.dataLengthMin = 1;
    const GeneratorUnderTest g = arbitraryGenerator(capabilities);
    ASSERT_TRUE(g.generator->setData(samples.data(), samples.size(), SignalType::Arbitrary));
    EXPECT_EQ(sentCodes(*g.driver), expected[i]) << "waveform " << i;
    EXPECT_EQ(storedCodes(*g.generator), expected[i]);
  }
}

TEST(GeneratorSetData, ScalesAroundTheZeroCode) {
  const GeneratorUnderTest g = arbitraryGenerator(sixteenBitArbitrary());
  const float samples[] = {-0.5f, 0.0f, 0.25f, 0.5f};
  ASSERT_TRUE(g.generator->setData(samples, 4, SignalType::Arbitrary));
  // The peak 0.5 gives a scale of 32767 / 0.5 = 65534. So -0.5 becomes -32767 + 32768 = 1, and
  // 0.25 becomes 16383.5 + 32768 = 49151.5, truncated to 49151.
  EXPECT_EQ(storedCodes(*g.generator), (std::vector<uint16_t>{1, 32768, 49151, 65535}));
  // A peak of 0 leaves nothing to divide by, yet the upload must succeed with the zero code
  // throughout.
  const float zeros[] = {0, 0, 0, 0, 0};
  ASSERT_TRUE(g.generator->setData(zeros, 5, SignalType::Arbitrary));
  EXPECT_EQ(storedCodes(*g.generator), std::vector<uint16_t>(5, 32768));
  EXPECT_EQ(g.generator->getSettings().dataLength, 5u);
}

TEST(GeneratorSetData, RefusalsChangeNothing) {
  const GeneratorUnderTest g = arbitraryGenerator(sixteenBitArbitrary());
  const float good[] = {-1, 0.5f, 1, 0, 0.25f};
  ASSERT_TRUE(g.generator->setData(good, 5, SignalType::Arbitrary));
  // This is a copy, taken while a good waveform is stored, so the later comparisons would show a
  // change made by a refused upload.
  const GeneratorSettings before = g.generator->getSettings();
  g.driver->clearCalls();

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The bad value follows a valid sample, so finding it takes more than a look at the first one.
  for (const float bad : {nan, inf, -inf}) {
    const float samples[] = {0.5f, bad, -0.5f, 0.1f};
    EXPECT_THROW(g.generator->setData(samples, 4, SignalType::Arbitrary), NonFiniteSamples);
  }
  // Comparisons with NaN are false, so a peak search by comparison alone could stay at 0 and
  // mistake this for a waveform of zeros.
  const float allNan[] = {nan, nan, nan, nan};
  EXPECT_THROW(g.generator->setData(allNan, 4, SignalType::Arbitrary), NonFiniteSamples);
  // Far more samples than the buffer holds: refused before one is read.
  const float four[] = {1, 2, 3, 4};
  // 2^62 floats take 2^64 bytes, which wraps to 0 in 64 bits. The count itself has to be held
  // against the limit before a byte size is worked out.
  EXPECT_FALSE(g.generator->setData(four, uint64_t{1} << 62, SignalType::Arbitrary));
  EXPECT_FALSE(g.generator->setDataRaw(four, uint64_t{1} << 62, SignalType::Arbitrary));
  EXPECT_FALSE(g.generator->setData(four, 4, SignalType::Sine));
  EXPECT_FALSE(g.generator->setDataRaw(four, 4, SignalType::Pulse));

  EXPECT_EQ(g.generator->getSettings().data, before.data);
  EXPECT_EQ(g.generator->getSettings().dataLength, before.dataLength);
  EXPECT_TRUE(g.driver->calls().empty());

  g.driver->setControllable(false);
  EXPECT_FALSE(g.generator->setData(four, 4, SignalType::Arbitrary));
  // The same call succeeds on a controllable generator, so the refusal here comes from the lost
  // control.
  EXPECT_FALSE(g.generator->setDataRaw(nullptr, 0, SignalType::Arbitrary));
  EXPECT_EQ(g.generator->getSettings().data, before.data);
}

TEST(GeneratorSetData, OnlySixteenBitUnsignedInstrumentsTakeFloatSamples) {
  GeneratorCapabilities capabilities = sixteenBitArbitrary();
  capabilities.dataRawType = static_cast<uint32_t>(DataRawType::Float32);
  const GeneratorUnderTest g = arbitraryGenerator(capabilities);
  const GeneratorSettings before = g.generator->getSettings();
  const float samples[] = {1, -1, 0.5f, 0};
  EXPECT_FALSE(g.generator->setData(samples, 4, SignalType::Arbitrary));
  // No zero value is known for the type.
  try {
    // An empty raw upload has to be filled with the type's zero value, which is where the
    // exception arises. ADD_FAILURE does not leave the test, so the checks for unchanged settings
    // still run.
    g.generator->setDataRaw(nullptr, 0, SignalType::Arbitrary);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Unknown vt!");
  }
  EXPECT_EQ(g.generator->getSettings().data, before.data);
  EXPECT_EQ(g.generator->getSettings().dataLength, before.dataLength);
}

TEST(GeneratorSetDataRaw, FitsTheWaveformToTheInstrument) {
  const GeneratorUnderTest g = arbitraryGenerator(sixteenBitArbitrary());
  Generator& generator = *g.generator;

  // No samples: the shortest waveform of zero output.
  ASSERT_TRUE(generator.setDataRaw(nullptr, 0, SignalType::Arbitrary));
  EXPECT_EQ(generator.getSettings().dataLength, 4u);
  EXPECT_EQ(storedCodes(generator), std::vector<uint16_t>(4, 32768));
  EXPECT_EQ(g.driver->countCalls("setData"), 1u);  // the output is off, and still told

  // Too few samples are stretched to the shortest length.
  const uint16_t two[] = {1000, 3000};
  ASSERT_TRUE(generator.setDataRaw(two, 2, SignalType::Arbitrary));
  std::vector<uint16_t> stretched(4);
  // The expected codes come from the resampler itself, which ties the upload to that function's
  // rounding instead of to numbers written here.
  ASSERT_TRUE(resampleLinear(DataRawType::UInt16, two, 2, stretched.data(), 4));
  EXPECT_EQ(storedCodes(generator), stretched);

  // Too many are refused.
  std::vector<uint16_t> many((1 << 20) + 1, 7);
  EXPECT_FALSE(generator.setDataRaw(many.data(), many.size(), SignalType::Arbitrary));
  EXPECT_EQ(storedCodes(generator), stretched);

  // Exact lengths are copied.
  const uint16_t five[] = {0, 1, 0xFFFF, 0x8001, 12345};
  ASSERT_TRUE(generator.setDataRaw(five, 5, SignalType::Arbitrary));
  EXPECT_EQ(storedCodes(generator), std::vector<uint16_t>(five, five + 5));
  EXPECT_EQ(generator.getSettings().dataLength, 5u);
}

TEST(GeneratorSetDataRaw, ClearsTheBitsBelowTheResolution) {
  // At 14 bits the lowest two bits go: 0x1236 & 0xFFFC = 0x1234. At 12 bits the lowest four go,
  // giving 0x1230. Resolutions of 0 and 200 fit no 16-bit mask and must leave the codes whole.
  const uint16_t samples[] = {0xFFFF, 0x8003, 0x0001, 0x1236};
  struct Row {
    uint8_t resolution;
    std::vector<uint16_t> stored;
  };
  for (const Row& row :
       {Row{14, {0xFFFC, 0x8000, 0x0000, 0x1234}}, Row{12, {0xFFF0, 0x8000, 0x0000, 0x1230}},
        Row{16, {0xFFFF, 0x8003, 0x0001, 0x1236}}, Row{0, {0xFFFF, 0x8003, 0x0001, 0x1236}},
        Row{200, {0xFFFF, 0x8003, 0x0001, 0x1236}}}) {
    GeneratorCapabilities capabilities = sixteenBitArbitrary();
    capabilities.resolution = row.resolution;
    const GeneratorUnderTest g = arbitraryGenerator(capabilities);
    ASSERT_TRUE(g.generator->setDataRaw(samples, 4, SignalType::Arbitrary));
    // The cast prints the resolution as a number, since a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(storedCodes(*g.generator), row.stored) << "resolution " << int(row.resolution);
  }
}

TEST(GeneratorSetDataRaw, AResampleThatCannotBeDoneChangesNothing) {
  GeneratorCapabilities capabilities = sixteenBitArbitrary();
  capabilities.dataRawType = static_cast<uint32_t>(DataRawType::Int16);
  const GeneratorUnderTest g = arbitraryGenerator(capabilities);
  const int16_t exact[] = {-2, -1, 0, 1};
  ASSERT_TRUE(g.generator->setDataRaw(exact, 4, SignalType::Arbitrary));
  const GeneratorSettings before = g.generator->getSettings();
  // Two samples fall short of the minimum of 4 and need a resample, which is refused for Int16.
  // The four before them fitted and were taken without one.
  const int16_t longer[] = {5, 6};
  EXPECT_FALSE(g.generator->setDataRaw(longer, 2, SignalType::Arbitrary));
  EXPECT_EQ(g.generator->getSettings().data, before.data);
  EXPECT_EQ(g.generator->getSettings().dataLength, 4u);
}

TEST(GeneratorSetDataRaw, ADriverFailingToTakeTheWaveformKeepsTheOldOne) {
  const GeneratorUnderTest g = arbitraryGenerator(sixteenBitArbitrary());
  const uint16_t first[] = {1, 2, 3, 4};
  ASSERT_TRUE(g.generator->setDataRaw(first, 4, SignalType::Arbitrary));
  g.driver->failWith("setData", std::make_exception_ptr(std::runtime_error("link down")));
  // The new waveform differs in both length and codes, so keeping just one of the two old values
  // would be noticed.
  const uint16_t second[] = {9, 9, 9, 9, 9, 9};
  EXPECT_THROW(g.generator->setDataRaw(second, 6, SignalType::Arbitrary), std::runtime_error);
  EXPECT_EQ(storedCodes(*g.generator), std::vector<uint16_t>(first, first + 4));
  EXPECT_EQ(g.generator->getSettings().dataLength, 4u);
}

TEST(GeneratorSetDataRaw, TheDriverHearsOfDataOnlyWhileTheTypeIsArbitrary) {
  // Built without arbitraryGenerator, so the generator is still on its sine. The type passed to
  // the upload says what the data is for and does not switch the generator.
  GeneratorUnderTest g = makeGenerator(sixteenBitArbitrary());
  const uint16_t samples[] = {1, 2, 3, 4};
  ASSERT_EQ(g.generator->getSignalType(), SignalType::Sine);
  ASSERT_TRUE(g.generator->setDataRaw(samples, 4, SignalType::Arbitrary));
  EXPECT_EQ(g.driver->countCalls("setData"), 0u);
  EXPECT_EQ(storedCodes(*g.generator), std::vector<uint16_t>(samples, samples + 4));
}

}  // namespace
