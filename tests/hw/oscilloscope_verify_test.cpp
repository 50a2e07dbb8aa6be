// The base rules of oscilloscope settings verification.

#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "devices/physical_memory.h"
#include "hw/settings_test_values.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Checks the base rules that turn a requested oscilloscope setting into one the instrument can
// take, without a driver or device. A test usually takes the common capabilities record, changes
// the fields it is about, builds a verifier on that record and compares its answers with a table
// of named cases. The verifier reads the record when asked and not when built, so the record has
// to outlive it and later changes count. The record length also depends on the physical memory
// size, a global value that a scope object replaces for a while.
constexpr uint64_t kMiB = 1024 * 1024;


// Resolutions 8, 12, 14 and 16 bits, the last two enhanced.
OscilloscopeCapabilities capabilities() {
  OscilloscopeCapabilities c;
  // One bit for each mode, with kStream at bit 0 and kBlock at bit 1; the same two values index
  // the rate and length lists below.
  c.measureModes = 0b11;
  // The lists of enhanced flags and rates run parallel to this one: 12 bits is entry 1, so it is
  // native and reaches 100 MHz in block mode.
  c.resolutions = {8, 12, 14, 16};
  c.resolutionEnhanced = {false, false, true, true};
  c.recordLengthMax = {uint64_t{1} << 40, uint64_t{1} << 40};
  c.sampleRateMax[kStream] = {100e6, 100e6, 100e6, 100e6};
  c.sampleRateMin[kStream] = {1e3, 1e3, 1e3, 1e3};
  c.sampleRateMax[kBlock] = {500e6, 100e6, 50e6, 10e6};
  c.sampleRateMin[kBlock] = {1e3, 1e3, 1e3, 1e3};
  c.segmentCountMax = 1000;
  c.channels.resize(4);
  for (ChannelCapabilities& channel : c.channels) {
    channel.earthLockThresholdMin = 0.001;
    channel.earthLockThresholdMax = 0.01;
  }
  return c;
}

struct RecordLengthCase {
  const char* name;
  uint64_t memory;
  uint32_t mode;
  uint8_t resolution;
  std::vector<bool> enabled;
  uint64_t request;
  uint64_t expected;
  uint64_t recordLengthMax = uint64_t{1} << 40;
  // 0 means that stream memory sets no limit.
  uint64_t streamMemoryMax = 0;
};

class RecordLength : public testing::TestWithParam<RecordLengthCase> {};

TEST_P(RecordLength, FollowsTheMemoryAndTheInstrument) {
  const RecordLengthCase& c = GetParam();
  OscilloscopeCapabilities record = capabilities();
  record.recordLengthMax = {c.recordLengthMax, c.recordLengthMax};
  record.streamMemoryMax = c.streamMemoryMax;
  AbstractHardwareOscilloscopeVerify verify(record);
  ScopedPhysicalMemorySize memory(c.memory);
  EXPECT_EQ(verify.verifyRecordLength(c.request, c.mode, c.resolution, c.enabled), c.expected);
}

constexpr uint64_t kGiB = 1024 * kMiB;
// Times the 8 bytes of four 16-bit channels this is 2^65, which wraps to 0 in 64 bits and would
// seem to fit.
constexpr uint64_t k2Pow62 = uint64_t{1} << 62;

// In block mode up to 512 MiB of memory allow a record of 100,000,000 bytes, up to 1 GiB allow
// 200,000,000, and above that, or with an unknown size of 0, memory sets no limit. Four 16-bit
// channels take 8 bytes a sample: 200,000,000 / 8 = 25,000,000. Stream mode goes by the stream
// memory and uses half of it: 268,435,456 / 2 / (2 channels * 2 bytes) = 33,554,432, with 12 bits
// taking two bytes. No enabled channel counts as one, a length of 0 becomes 1, and an unknown mode
// gives 0.
INSTANTIATE_TEST_SUITE_P(
    OscilloscopeVerify, RecordLength,
    testing::Values(
        RecordLengthCase{"OneGiBFourSixteenBitChannels", kGiB, kBlock, 16, kFour, 30'000'000,
                         25'000'000},
        RecordLengthCase{"OneGiBInstrumentSmaller", kGiB, kBlock, 16, kFour, 30'000'000,
                         20'000'000, 20'000'000},
        RecordLengthCase{"OneGiBHugeRequestDoesNotOverflow", kGiB, kBlock, 16, kFour, k2Pow62,
                         25'000'000},
        RecordLengthCase{"HalfGiBTwoByteChannels", 512 * kMiB, kBlock, 8, kTwo, 60'000'000,
                         50'000'000},
        RecordLengthCase{"HalfGiBExactlyFits", 512 * kMiB, kBlock, 8, kTwo, 50'000'000,
                         50'000'000},
        RecordLengthCase{"HalfGiBHugeRequest", 512 * kMiB, kBlock, 8, kOne, k2Pow62, 100'000'000},
        RecordLengthCase{"JustAboveHalfGiB", 512 * kMiB + 1, kBlock, 8, kTwo, 120'000'000,
                         100'000'000},
        RecordLengthCase{"JustAboveOneGiBNoMemoryLimit", kGiB + 1, kBlock, 16, kFour, k2Pow62,
                         uint64_t{1} << 40},
        RecordLengthCase{"TwoGiBOnlyTheInstrument", 2 * kGiB, kBlock, 16, kFour, 30'000'000'000,
                         30'000'000'000},
        RecordLengthCase{"TwoGiBInstrumentLimit", 2 * kGiB, kBlock, 16, kFour, 30'000'000,
                         1'000'000, 1'000'000},
        RecordLengthCase{"UnknownMemoryNoLimit", 0, kBlock, 16, kFour, 30'000'000, 30'000'000},
        RecordLengthCase{"OneByteOfMemory", 1, kBlock, 8, kOne, 200'000'000, 100'000'000},
        RecordLengthCase{"NoChannelCountsAsOne", kGiB, kBlock, 16, kNone, k2Pow62, 100'000'000},
        RecordLengthCase{"ZeroBecomesOne", kGiB, kBlock, 16, kFour, 0, 1},
        RecordLengthCase{"ZeroBecomesOneInStream", kGiB, kStream, 16, kFour, 0, 1, 1 << 20,
                         1 << 20},
        RecordLengthCase{"ZeroBitsNeverLimit", kGiB, kBlock, 0, kFour, k2Pow62, uint64_t{1} << 40},
        RecordLengthCase{"StreamIgnoresTheMemory", 512 * kMiB, kStream, 16, kFour, 200'000'000,
                         200'000'000},
        RecordLengthCase{"StreamMemoryTwelveBitsTwoChannels", 2 * kGiB, kStream, 12, kTwo,
                         1'000'000'000, 33'554'432, uint64_t{1} << 40, 268'435'456},
        RecordLengthCase{"StreamMemoryHugeRequest", 2 * kGiB, kStream, 16, kTwo, k2Pow62,
                         33'554'432, uint64_t{1} << 62, 268'435'456},
        RecordLengthCase{"StreamNoChannelCountsAsOne", 2 * kGiB, kStream, 8, kNone, k2Pow62,
                         134'217'728, uint64_t{1} << 62, 268'435'456},
        RecordLengthCase{"ModeBeyondTheTable", kGiB, 2, 8, kOne, 1000, 0},
        RecordLengthCase{"ModeFarBeyondTheTable", kGiB, 77, 8, kOne, 1000, 0}),
    [](const testing::TestParamInfo<RecordLengthCase>& info) { return info.param.name; });

struct SampleRateCase {
  const char* name;
  uint32_t mode;
  uint8_t resolution;
  std::vector<bool> enabled;
  double request;
  double expected;  // NaN: stays NaN
  // 0 means no limit on the data rate.
  double streamDataRateMax = 0;
  uint32_t measureModes = 0b11;
};

class SampleRate : public testing::TestWithParam<SampleRateCase> {};

TEST_P(SampleRate, ClampsToTheResolutionsLimits) {
  const SampleRateCase& c = GetParam();
  OscilloscopeCapabilities record = capabilities();
  record.streamDataRateMax = c.streamDataRateMax;
  record.measureModes = c.measureModes;
  AbstractHardwareOscilloscopeVerify verify(record);
  const double rate = verify.verifySampleRate(c.mode, c.resolution, c.enabled, c.request);
  if (std::isnan(c.expected))
    EXPECT_TRUE(std::isnan(rate)) << rate;
  else
    EXPECT_EQ(rate, c.expected);
}

// The stream data rate is shared by the enabled channels and their bytes: 40e6 / (2 channels * 2
// bytes) = 10e6 for 12 bits. A resolution or mode that is not offered gives 0. In the last two
// cases the mask has each bit set, so the mode number itself must be checked: mode 2 has no rate
// lists, and shifting a 32-bit word by 40 is undefined.
INSTANTIATE_TEST_SUITE_P(
    OscilloscopeVerify, SampleRate,
    testing::Values(
        SampleRateCase{"BlockAboveTheMaximum", kBlock, 12, kOne, 1e9, 100e6},
        SampleRateCase{"BlockBelowTheMinimum", kBlock, 12, kOne, 1, 1e3},
        SampleRateCase{"BlockInside", kBlock, 16, kFour, 1234.5, 1234.5},
        SampleRateCase{"BlockNaNStays", kBlock, 8, kOne, kNaN, kNaN},
        SampleRateCase{"BlockInfinity", kBlock, 8, kOne, kInf, 500e6},
        SampleRateCase{"StreamDataRateTwoChannels", kStream, 8, kTwo, 50e6, 20e6, 40e6},
        SampleRateCase{"StreamDataRateNoChannel", kStream, 8, kNone, 50e6, 40e6, 40e6},
        SampleRateCase{"StreamDataRateTwoBytes", kStream, 12, kTwo, 50e6, 10e6, 40e6},
        SampleRateCase{"StreamDataRateNotReached", kStream, 8, kOne, 30e6, 30e6, 40e6},
        SampleRateCase{"StreamNaNStays", kStream, 8, kTwo, kNaN, kNaN, 40e6},
        SampleRateCase{"StreamWithoutDataRateLimit", kStream, 16, kFour, 50e6, 50e6},
        SampleRateCase{"ResolutionNotListed", kBlock, 10, kOne, 1e6, 0},
        SampleRateCase{"ModeNotOffered", kStream, 8, kOne, 1e6, 0, 0, 0b10},
        SampleRateCase{"ModeBeyondTheTable", 2, 8, kOne, 1e6, 0, 0, 0xFFFFFFFF},
        SampleRateCase{"ModeBeyondTheWord", 40, 8, kOne, 1e6, 0, 0, 0xFFFFFFFF}),
    [](const testing::TestParamInfo<SampleRateCase>& info) { return info.param.name; });

TEST(OscilloscopeVerify, ShortRateListsGiveZeroInsteadOfReadingPastThem) {
  OscilloscopeCapabilities record = capabilities();
  // Leaves entries for 8 and 12 bits only. 16 bits is entry 3 and gives 0, while 12 bits is still
  // clipped to its 100 MHz.
  record.sampleRateMax[kBlock].resize(2);
  AbstractHardwareOscilloscopeVerify verify(record);
  EXPECT_EQ(verify.verifySampleRate(kBlock, 16, kOne, 1e6), 0);
  EXPECT_EQ(verify.verifySampleRate(kBlock, 12, kOne, 1e9), 100e6);
}

struct ResolutionCase {
  const char* name;
  uint32_t autoMode;
  double rate;
  uint8_t expected;
};

TEST(OscilloscopeVerify, SelectResolutionPicksTheHighestThatReachesTheRate) {
  OscilloscopeCapabilities record = capabilities();
  AbstractHardwareOscilloscopeVerify verify(record);
  // Mode 1 counts native resolutions only, mode 2 enhanced ones too. 40 MHz is above the 10 MHz of
  // 16 bits but within the 50 MHz of 14, so 14 is chosen. A rate equal to the maximum counts as
  // reached, as with 16 bits at 10 MHz. If none reaches the rate, the first entry is the answer.
  const ResolutionCase cases[] = {
      {"OnlyEightBitsReach", 1, 200e6, 8},
      {"NativeTwelve", 1, 60e6, 12},
      {"EnhancedSkippedWithNativeOnly", 1, 5e6, 12},
      {"EnhancedSixteen", 2, 10e6, 16},
      {"EnhancedFourteen", 2, 40e6, 14},
      {"AboveEveryMaximum", 2, 1e9, 8},
      {"NaNKeepsTheFirst", 2, kNaN, 8},
  };
  for (const ResolutionCase& c : cases)
    EXPECT_EQ(verify.selectResolution(kBlock, c.autoMode, kOne, c.rate), c.expected) << c.name;
  EXPECT_EQ(verify.selectResolution(2, 1, kOne, 1e6), 0);
  // The verifier sees this change without being built again. With one resolution there is no
  // choice to make, and with none the answer is 0.
  record.resolutions = {12};
  EXPECT_EQ(verify.selectResolution(kBlock, 1, kOne, 1e6), 12);
  record.resolutions.clear();
  EXPECT_EQ(verify.selectResolution(kBlock, 1, kOne, 1e6), 0);
}

TEST(OscilloscopeVerify, SelectResolutionAsksTheModelsOwnRateRule) {
  class Model : public AbstractHardwareOscilloscopeVerify {
  public:
    using AbstractHardwareOscilloscopeVerify::AbstractHardwareOscilloscopeVerify;
    double verifySampleRate(uint32_t mode, uint8_t resolution, const std::vector<bool>& enabled,
                            double rate) override {
      // This model's 12-bit resolution is slow.
      if (resolution == 12)
        return 1e6;
      return AbstractHardwareOscilloscopeVerify::verifySampleRate(mode, resolution, enabled, rate);
    }
  };
  OscilloscopeCapabilities record = capabilities();
  Model verify(record);
  // By the record alone 12 bits would reach 60 MHz. The choice has to go through the virtual
  // verifySampleRate(), where the model answers 1 MHz, so 8 bits is left.
  EXPECT_EQ(verify.selectResolution(kBlock, 1, kOne, 60e6), 8);
}

TEST(OscilloscopeVerify, VerifySampleRatesUsesEachRatesResolution) {
  OscilloscopeCapabilities record = capabilities();
  AbstractHardwareOscilloscopeVerify verify(record);
  std::vector<double> rates{1e9, 60e6, 5e6, 1};
  // In auto mode 2 the 16 bits passed in do not bind: 1e9 is clipped to the 500 MHz of 8 bits, and
  // 60e6 fits 12 bits as it is. In mode 0 the given resolution holds for the whole list, so both
  // rates become 10 MHz.
  verify.verifySampleRates(rates.data(), rates.size(), kBlock, 2, 16, kOne);
  EXPECT_EQ(rates, (std::vector<double>{500e6, 60e6, 5e6, 1e3}));
  rates = {1e9, 60e6};
  verify.verifySampleRates(rates.data(), rates.size(), kBlock, 0, 16, kOne);
  EXPECT_EQ(rates, (std::vector<double>{10e6, 10e6}));
  // A count of 0 leaves the rates as they were, and a null list is passed over even with a count
  // of 5.
  verify.verifySampleRates(rates.data(), 0, kBlock, 0, 8, kOne);
  EXPECT_EQ(rates, (std::vector<double>{10e6, 10e6}));
  verify.verifySampleRates(nullptr, 5, kBlock, 0, 8, kOne);
}

struct SegmentCase {
  const char* name;
  uint32_t request;
  uint64_t recordLength;
  uint32_t expected;
  // Counted in samples and used as the longest record in block mode; the segments together must
  // fit into it.
  uint64_t blockMemory = 1'000'000;
  uint32_t segmentCountMax = 1000;
};

TEST(OscilloscopeVerify, SegmentCountShareTheBlockMemory) {
  // 1,000,000 / 300,000 leaves room for 3 whole segments. 2^24 segments of 2^40 samples make 2^64,
  // which wraps to 0, so the rule must not rely on that product. A length of 0 must not be divided
  // by and leaves the request alone; a result of 0 is raised to 1.
  const SegmentCase cases[] = {
      {"ThreeFit", 10, 300'000, 3},
      {"ZeroBecomesOne", 0, 300'000, 1},
      {"NoneFitsBecomesOne", 5, 2'000'000, 1},
      {"InstrumentMaximum", 100, 1, 2, 1'000'000, 2},
      {"ProductBeyond64Bits", 1u << 24, uint64_t{1} << 40, 1},
      {"LongRecordManySegments", UINT32_MAX, uint64_t{1} << 63, 1},
      {"ZeroLengthIsNotLimited", 500, 0, 500},
      {"ExactlyFits", 4, 250'000, 4},
  };
  for (const SegmentCase& c : cases) {
    OscilloscopeCapabilities record = capabilities();
    record.recordLengthMax[kBlock] = c.blockMemory;
    record.segmentCountMax = c.segmentCountMax;
    AbstractHardwareOscilloscopeVerify verify(record);
    EXPECT_EQ(verify.verifySegmentCount(c.request, c.recordLength, kOne), c.expected) << c.name;
  }
}

TEST(OscilloscopeVerify, TriggerTimeout) {
  OscilloscopeCapabilities record = capabilities();
  AbstractHardwareOscilloscopeVerify verify(record);
  struct Case {
    double request;
    double expected;
  };
  // -1 means to wait for ever. The doubles right beside it are taken as -1 too and returned
  // unchanged, but -1.0000000000000009, four steps away, is an ordinary negative value and becomes
  // 0. There is no upper limit, so even infinity passes.
  const double below = std::nextafter(-1.0, -2.0);
  const double above = std::nextafter(-1.0, 0.0);
  const Case cases[] = {
      {-1, -1},
      {below, below},
      {above, above},
      {-1.0000000000000009, 0},
      {-0.5, 0},
      {-2, 0},
      {kNaN, 0},
      {kInf, kInf},
      {-kInf, 0},
      {0, 0},
      {12.345, 12.345},
      {DBL_MAX, DBL_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify.verifyTriggerTimeout(kBlock, c.request, 1e6), c.expected) << c.request;
    EXPECT_EQ(verify.verifyTriggerTimeout(kStream, c.request, 1e6), 0) << c.request;
    EXPECT_EQ(verify.verifyTriggerTimeout(7, c.request, 1e6), 0) << c.request;
  }
}

TEST(OscilloscopeVerify, ChannelRules) {
  OscilloscopeCapabilities record = capabilities();
  AbstractHardwareOscilloscopeVerify verify(record);
  EXPECT_EQ(verify.verifyEarthLockThreshold(1, 0.005), 0.005);
  EXPECT_EQ(verify.verifyEarthLockThreshold(1, 1), 0.01);
  EXPECT_EQ(verify.verifyEarthLockThreshold(1, -1), 0.001);
  // NaN passes the clamp unchanged, while a channel that does not exist gives 0.
  EXPECT_TRUE(std::isnan(verify.verifyEarthLockThreshold(1, kNaN)));
  EXPECT_EQ(verify.verifyEarthLockThreshold(4, 0.005), 0);
  for (const uint16_t channel : {0, 3}) {
    EXPECT_TRUE(verify.isChannelAvailable(channel, kStream, 8, kOne, 1e6));
    EXPECT_TRUE(verify.canChannelBeEnabled(channel, kStream, 8, kOne, 1e6));
    EXPECT_TRUE(verify.isChannelTriggerAvailable(channel, kBlock, 8, kOne, kNone, 1e6));
    EXPECT_FALSE(verify.isChannelTriggerAvailable(channel, kStream, 8, kOne, kNone, 1e6));
  }
  for (const uint16_t channel : {4, 65535}) {
    EXPECT_FALSE(verify.isChannelAvailable(channel, kBlock, 8, kOne, 1e6));
    EXPECT_FALSE(verify.canChannelBeEnabled(channel, kBlock, 8, kOne, 1e6));
    EXPECT_FALSE(verify.isChannelTriggerAvailable(channel, kBlock, 8, kOne, kNone, 1e6));
  }
}

TEST(OscilloscopeVerify, TriggerTimeAndDelay) {
  OscilloscopeCapabilities record = capabilities();
  AbstractHardwareOscilloscopeVerify verify(record);
  EXPECT_EQ(verify.verifyTriggerTime(0, 0, kBlock, 0, 1, -0.001, 1e6), 0);
  EXPECT_EQ(verify.verifyTriggerTime(0, 1, kBlock, 0, 1, 0.25, 1e6), 0.25);
  EXPECT_TRUE(std::isnan(verify.verifyTriggerTime(0, 0, kBlock, 0, 1, kNaN, 1e6)));
  // The base rule knows no trigger delay and answers 0 for short and long requests alike.
  EXPECT_EQ(verify.verifyTriggerDelay(kBlock, DBL_MAX, 1e6), 0);
  EXPECT_EQ(verify.verifyTriggerDelay(kBlock, 0.5, 1e6), 0);
}

TEST(PhysicalMemory, ScopesNestAndRestore) {
  const uint64_t real = getPhysicalMemorySize();
  EXPECT_GT(real, 0u);
  {
    ScopedPhysicalMemorySize outer(5);
    EXPECT_EQ(getPhysicalMemorySize(), 5u);
    {
      // 0 is a size like another here, the one for unknown memory, and must not read as no
      // override.
      ScopedPhysicalMemorySize inner(0);
      EXPECT_EQ(getPhysicalMemorySize(), 0u);
    }
    EXPECT_EQ(getPhysicalMemorySize(), 5u);
  }
  EXPECT_EQ(getPhysicalMemorySize(), real);
}

}  // namespace
