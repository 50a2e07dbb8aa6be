// KXC capability tables, clock and synthesis rules and settings-verification
// twins.

#include "hw/settings_test_values.h"
#include "models/kxc/capabilities_kxc.h"
#include "models/kxc/clock_rules_kxc.h"
#include "models/kxc/frequency_synthesis_kxc.h"
#include "models/kxc/verify_kxc.h"
#include "models/model_factories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// The length of a set counts as well as its flags: the table loops below send three-entry sets to
// verify3 and the others to verify. The tables hold pointers to these vectors, so they live at
// namespace scope rather than as temporaries.
const std::vector<bool> kNeither{false, false};
const std::vector<bool> kFirst{true, false};
const std::vector<bool> kSecond{false, true};
const std::vector<bool> kNone3{false, false, false};
const std::vector<bool> kFirst3{true, false, false};
const std::vector<bool> kFirstThird{true, false, true};
const std::vector<bool> kSecond3{false, true, false};
const std::vector<bool> kThird3{false, false, true};
const std::vector<bool> kAll3{true, true, true};

// Both kinds of factory fit the catalogue's tables.
constexpr OscilloscopeCapabilitiesBuilder kKxcScopeBuilder = buildOscilloscopeCapabilitiesKXC;
// Initialising a constexpr constant of the catalogue's type makes a signature mismatch fail the
// build rather than a test. The helpers and fixtures below call through these four constants, so
// the same entries are exercised at run time.
constexpr GeneratorCapabilitiesBuilder kKxcGeneratorBuilder = buildGeneratorCapabilitiesKXC;
constexpr OscilloscopeVerifyFactory kKxcScopeFactory = makeOscilloscopeVerifyKXC;
constexpr GeneratorVerifyFactory kKxcGeneratorFactory = makeGeneratorVerifyKXC;

OscilloscopeCapabilities kxcScopeRecord(size_t channels = 2, PcbVersion pcb = {2, 0}) {
  OscilloscopeCapabilities c;
  c.channels.resize(channels);
  HardwareInfo info;
  info.pcbVersion = pcb;
  kKxcScopeBuilder(c, info);
  return c;
}

// Unlike the scope record, nothing has to be sized first, and a default HardwareInfo is enough for
// the tables checked here.
GeneratorCapabilities kxcGeneratorRecord() {
  GeneratorCapabilities c;
  kKxcGeneratorBuilder(c, HardwareInfo{});
  return c;
}

// Three channels are requested because the third differs from the first two in connector,
// couplings, bandwidth and ranges; a two-channel record would leave those values unchecked.
TEST(KxcCapabilities, ScopeTablesOfAFreshRecord) {
  const OscilloscopeCapabilities c = kxcScopeRecord(3);
  EXPECT_EQ(c.measureModes, 3u);
  EXPECT_EQ(c.resolutions, (std::vector<uint8_t>{8, 12, 14, 16}));
  EXPECT_EQ(c.resolutionEnhanced, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(c.clockSourceFrequencies, (std::vector<double>{1e7, 16'369'000}));
  EXPECT_EQ(c.clockOutputs, 5u);
  EXPECT_EQ(c.clockOutputFrequencies, (std::vector<double>{1e7, 16'369'000}));
  EXPECT_EQ(c.recordLengthMax[kStream], 33'554'432u);
  // This is 1024 below the full memory of 0x4000000 (67,108,864) samples, which matches one 8-bit
  // channel giving up its reserve in the RecordLengths test.
  EXPECT_EQ(c.recordLengthMax[kBlock], 67'107'840u);
  EXPECT_EQ(c.sampleRateMax[kStream], (std::vector<double>{4e7, 2e7, 2e7, 2e7}));
  // The entries run parallel to the resolutions list, so 5e8 belongs to 8 and 12 bits, 1e8 to 14
  // bits and 6.25e6, which is 1e8 / 16, to 16 bits.
  EXPECT_EQ(c.sampleRateMax[kBlock], (std::vector<double>{5e8, 5e8, 1e8, 6.25e6}));
  EXPECT_EQ(c.sampleRateMin[kStream], (std::vector<double>(4, 1.0)));
  EXPECT_EQ(c.sampleRateMin[kBlock], (std::vector<double>(4, 1.0)));
  EXPECT_EQ(c.segmentCountMax, 1024u);
  EXPECT_EQ(c.streamDataRateMax, 4e7);
  EXPECT_TRUE(c.hasPresamplesValid);
  const char* inputs[] = {"EXT 1",           "EXT 2",          "EXT 3",
                          "Generator start", "Generator stop", "Generator new period"};
  const uint32_t inputIds[] = {0x300100, 0x300200, 0x300300, 0x200000, 0x200001, 0x200002};
  ASSERT_EQ(c.triggerInputs.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(c.triggerInputs[i].name, inputs[i]);
    EXPECT_EQ(c.triggerInputs[i].id, inputIds[i]);
    EXPECT_EQ(c.triggerInputs[i].kinds, i < 3 ? 3u : 0u);
  }
  ASSERT_EQ(c.triggerOutputs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The three outputs carry the same ids as the first three inputs, so an id alone does not tell
    // the direction.
    EXPECT_EQ(c.triggerOutputs[i].id, inputIds[i]);
    EXPECT_EQ(c.triggerOutputs[i].events, 0x18u);
  }

  ASSERT_EQ(c.channels.size(), 3u);
  // The nine values given leave the last six of the fifteen at zero, so the comparison also
  // requires that the unused kinds offer no condition.
  const std::array<uint32_t, 15> conditions = {0, 0, 5, 5, 0, 7, 7, 6, 6};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ChannelCapabilities& channel = c.channels[i];
    EXPECT_EQ(channel.triggerKinds, 0x1FFu);
    EXPECT_EQ(channel.triggerConditions, conditions);
    EXPECT_EQ(channel.impedance, 1e6);
    EXPECT_FALSE(channel.isDifferential);
    EXPECT_EQ(channel.connectorType, i < 2 ? 1u : 2u);
    // 0x13 sets bits 0, 1 and 4, and 0x1F adds bits 2 and 3. The range lists agree with this:
    // ranges[2] is empty for the first two channels, which lack bit 2, and has five entries for
    // the third.
    EXPECT_EQ(channel.couplings, i < 2 ? 0x13u : 0x1Fu);
    EXPECT_FALSE(channel.hasEarthLock);
    // With braces the value becomes the single element of the list; parentheses would take it as a
    // length.
    EXPECT_EQ(channel.bandwidths, (std::vector<double>{i < 2 ? 250e6 : 50e3}));
    EXPECT_EQ(channel.ranges[0], channel.ranges[1]);
    EXPECT_EQ(channel.ranges[1].back(), i < 2 ? 80 : 400);
    EXPECT_EQ(channel.ranges[2].size(), i < 2 ? 0u : 5u);
    EXPECT_EQ(channel.ranges[4].size(), i < 2 ? 14u : 10u);
  }
  EXPECT_EQ(c.channels[2].ranges[3], (std::vector<double>{0.02, 0.04, 0.08, 0.2, 0.4}));
  // The builder fills the channels it is given and adds none.
  EXPECT_EQ(kxcScopeRecord(2).channels.size(), 2u);
}

// The step lies between 1.6 and 1.7, and the first number decides before the second. Board 0.9 is
// early although 9 is above 7, and 2.0 and 2.6 are late although their second numbers are below 7.
TEST(KxcCapabilities, EarlyBoardsHaveASlowerSecondChannel) {
  struct Case {
    PcbVersion pcb;
    double bandwidth;
  } cases[] = {{{0, 0}, 100e6}, {{0, 9}, 100e6}, {{1, 0}, 100e6}, {{1, 6}, 100e6},
               {{1, 7}, 250e6}, {{2, 0}, 250e6}, {{2, 6}, 250e6}};
  for (const Case& c : cases) {
    const OscilloscopeCapabilities record = kxcScopeRecord(2, c.pcb);
    EXPECT_EQ(record.channels[1].bandwidths, (std::vector<double>{c.bandwidth}))
        << c.pcb.low << "." << c.pcb.high;
    // The first channel must stay at 250 MHz on each of these boards, so the version may touch the
    // second one alone.
    EXPECT_EQ(record.channels[0].bandwidths, (std::vector<double>{250e6}));
  }
}

TEST(KxcCapabilities, GeneratorTables) {
  const GeneratorCapabilities c = kxcGeneratorRecord();
  EXPECT_TRUE(c.hasOutputInvert);
  EXPECT_EQ(c.burstCountMax, 4'294'967'295u);
  EXPECT_EQ(c.burstSampleCountMin, 2u);
  EXPECT_EQ(c.burstSampleCountMax, 67'108'863u);
  EXPECT_EQ(c.modes, 0xFFFu);
  EXPECT_EQ(c.signalTypes, 0x7Fu);
  // 0x67 sets bits 0, 1, 2, 5 and 6, which are the types whose frequencyModes entry below has bit
  // 0 set. 0x40 on the next line is type 6 alone.
  EXPECT_EQ(c.phaseSignalTypes, 0x67u);
  EXPECT_EQ(c.edgeTimeSignalTypes, 0x40u);
  EXPECT_EQ(c.amplitudeRanges, (std::vector<double>{0.12, 1.2, 12}));
  EXPECT_EQ(c.frequencyMin[0], 1e-6);
  // This is the slowest clock over the largest 32-bit division, 1.2e8 / 4,294,967,296. The
  // synthesis tests below hold the clock at or above 1.2e8 and divide it by divider + 1.
  EXPECT_EQ(c.frequencyMin[1], 0.027939677238464355);
  EXPECT_EQ(c.frequencyMax[0], (std::array<double, 7>{4e7, 4e7, 4e7, 0, 0, 4e7, 1e7}));
  EXPECT_EQ(c.frequencyMax[1], (std::array<double, 7>{0, 0, 0, 0, 2.4e8, 2.4e8, 0}));
  // Bit 0 permits mode 0 and bit 1 permits mode 1, in step with the zeros in the two maximum
  // tables. Type 4 has 2 here, a zero maximum in mode 0 and 2.4e8 in mode 1; type 3 has 0 and no
  // maximum in either.
  EXPECT_EQ(c.frequencyModes, (std::array<uint32_t, 7>{1, 1, 1, 0, 2, 3, 1}));
  EXPECT_EQ(c.phaseMax, 1);
  EXPECT_EQ(c.widthMin, 2e-8);
  EXPECT_EQ(c.edgeTimeMin, 8e-9);
  EXPECT_EQ(c.dataRawType, 6u);
  EXPECT_EQ(c.dataLengthMin, 1u);
  EXPECT_EQ(c.dataLengthMax, 67'108'864u);
  ASSERT_EQ(c.triggerInputs.size(), 3u);
  EXPECT_EQ(c.triggerInputs[2].name, "EXT 3");
  EXPECT_EQ(c.triggerInputs[2].kinds, 3u);
  ASSERT_EQ(c.triggerOutputs.size(), 3u);
  EXPECT_EQ(c.triggerOutputs[1].events, 7u);
  // 39 is the 7 of the second output plus bit 5 (32), so the third output offers one event more.
  EXPECT_EQ(c.triggerOutputs[2].events, 39u);
}

// The divider is clock / rate rounded and held within 1 and the given maximum. 1e8 / 3e8 would
// round to 0 and is raised to 1, while 1e8 / 4e7 = 2.5 becomes 3. The limits have to apply before
// the conversion to an integer, since converting an out-of-range double to uint32_t is undefined.
// A zero rate gives the maximum, but a negative or NaN rate gives 1.
TEST(KxcClockRules, DividerOf) {
  struct Case {
    const char* name;
    double clock, rate;
    uint32_t max, divider;
  } cases[] = {
      {"exact", 1e8, 2.5e7, 0xFFFFFFFF, 4},
      {"halves_away_from_zero", 1e8, 1e8 / 2.5, 0xFFFFFFFF, 3},
      {"faster_than_the_clock", 1e8, 3e8, 0xFFFFFFFF, 1},
      {"slowest", 1e8, 1e-3, 0xFFFFFFFF, 0xFFFFFFFF},
      {"own_limit", 6.25e6, 1e-3, 0xFFFFFFF, 0xFFFFFFF},
      {"zero_rate", 1e8, 0, 0xFFFFFFFF, 0xFFFFFFFF},
      {"tiny_rate", 1e8, 1e-300, 0xFFFFFFFF, 0xFFFFFFFF},
      {"negative_rate", 1e8, -1, 0xFFFFFFFF, 1},
      {"nan_rate", 1e8, kNaN, 0xFFFFFFFF, 1},
      {"infinite_rate", 1e8, kInf, 0xFFFFFFFF, 1},
      {"minus_infinite_rate", 1e8, -kInf, 0xFFFFFFFF, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dividerOf(c.clock, c.rate, c.max), c.divider) << c.name;
}

TEST(KxcClockRules, SnapSampleRate) {
  struct Case {
    const char* name;
    double request, expected;
    uint32_t adcMode;
  } cases[] = {
      {"4e7_interleaved", 4e7, 4e7, 1},
      {"near_4e7_interleaved", 3.7e7, 4e7, 1},
      {"3e7_divided", 3e7, 1e8 / 3, 3},
      {"4_5e7_divided", 4.5e7, 5e7, 3},
      {"1e8", 1e8, 1e8, 3},
      {"1_sample_per_second", 1, 1, 3},
      {"slowest_divider", 1e-3, 1e8 / 4'294'967'295.0, 3},
      {"tiny", 1e-300, 1e8 / 4'294'967'295.0, 3},
      {"infinite_is_the_clock", kInf, 1e8, 3},
      {"zero_is_kept", 0, 0, 3},
      {"negative_is_kept", -1, -1, 3},
      {"minus_infinite_is_kept", -kInf, -kInf, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double rate = c.request;
    // This call has to come before the rate is compared, because it writes the snapped value into
    // it.
    EXPECT_EQ(snapSampleRateKXC(rate), c.adcMode);
    EXPECT_DOUBLE_EQ(rate, c.expected);
  }
  // NaN equals nothing, itself included, so it cannot sit in the table with an expected value. The
  // mode returned for it is left open.
  double nan = kNaN;
  snapSampleRateKXC(nan);
  EXPECT_TRUE(std::isnan(nan));
}

// The extra samples are added, the sum is doubled when more than one channel runs, and the result
// is rounded up to a multiple of 8 with a floor of 1024. So 1000 + 25 = 1025 becomes 1032, and 400
// doubled is 800, which is raised to 1024. The last two rows fill the memory exactly and must
// still be accepted.
TEST(KxcClockRules, RecordLengthSamples) {
  struct Case {
    uint32_t samples;
    bool singleChannel;
    uint32_t extra;
    uint32_t words;
  } cases[] = {{0, true, 0, 1024},        {1000, true, 24, 1024},   {1000, true, 25, 1032},
               {1000, false, 0, 2000},    {600, false, 0, 1200},    {400, false, 0, 1024},
               {0x4000000, true, 0, 0x4000000}, {0x1FFFFFC, false, 4, 0x4000000}};
  for (const auto& c : cases)
    EXPECT_EQ(recordLengthSamplesKXC(c.samples, c.singleChannel, c.extra), c.words)
        << c.samples << " " << c.singleChannel << " " << c.extra;
  // Past the memory; sums and doubles that would wrap around 32 bits too.
  const uint32_t tooMuch[][2] = {{0x4000001, 0}, {0x4000000, 1}, {0xFFFFFFFF, 1},
                                 {0x80000000, 0x80000000}, {0xFFFFFFF8, 0}};
  // In 32-bit arithmetic 0xFFFFFFFF + 1 and 0x80000000 + 0x80000000 both come out as 0, which
  // would pass as a tiny record, so the sum must be checked in a wider type or before adding.
  for (const auto& t : tooMuch) {
    EXPECT_THROW(recordLengthSamplesKXC(t[0], true, t[1]), std::out_of_range) << t[0];
    EXPECT_THROW(recordLengthSamplesKXC(t[0], false, t[1]), std::out_of_range) << t[0];
  }
  // 0x2000001 samples would fit for a single channel; doubled they are 0x4000002, two past the
  // memory.
  EXPECT_THROW(recordLengthSamplesKXC(0x2000001, false, 0), std::out_of_range);
  // If nothing were thrown, this block would pass without checking anything. It relies on the
  // first row of the loop above, which already requires a throw for the same arguments.
  try {
    recordLengthSamplesKXC(0x4000001, true, 0);
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

// The records are declared before the verifiers because members are initialised in declaration
// order and the factories receive them. GoogleTest builds a new fixture for each test, so the
// factories run again and the bytes one test writes into a block belong to its own fixture.
class KxcScopeVerify : public ::testing::Test {
protected:
  OscilloscopeCapabilities caps = kxcScopeRecord(2);
  OscilloscopeCapabilities caps3 = kxcScopeRecord(3);
  std::shared_ptr<AbstractHardwareOscilloscopeVerify> verify = kKxcScopeFactory(caps, 22);
  std::shared_ptr<AbstractHardwareOscilloscopeVerify> verify3 = kKxcScopeFactory(caps3, 22);
};

TEST_F(KxcScopeVerify, IdentityAndBlock) {
  EXPECT_EQ(verify->getTypeId(), 4102u);
  EXPECT_EQ(verify->getVersion(), 9u);
  // Three doubles of 8 bytes and one uint32_t of 4 make 28, which fixes the offsets used below:
  // rates at 0, 8 and 16 and the reserve at 24.
  ASSERT_EQ(verify->getDataSize(), 28u);
  const uint8_t* block = verify->getData();
  double rates[3];
  // The block is handed out as raw bytes, so values are copied with memcpy rather than read
  // through a cast pointer, which would break the alignment and aliasing rules.
  std::memcpy(rates, block, sizeof rates);
  EXPECT_EQ(rates[0], 5e8);
  EXPECT_EQ(rates[1], 2e8);
  EXPECT_EQ(rates[2], 1e8);
  uint32_t reserved = 0;
  std::memcpy(&reserved, block + 24, sizeof reserved);
  EXPECT_EQ(reserved, 1024u);
}

// Writes new values straight into the block and expects the next call to follow them, so the
// verifier must not keep its own copies of these numbers. The changes add up through the test:
// each step runs with the earlier ones still in place.
TEST_F(KxcScopeVerify, BlockValuesAreRead) {
  // A lower first rate makes channel 0 the only one earlier.
  EXPECT_TRUE(verify->isChannelAvailable(1, kBlock, 8, kBoth, 2e8));
  const double single = 2e8;
  std::memcpy(verify->getData(), &single, sizeof single);
  EXPECT_FALSE(verify->isChannelAvailable(1, kBlock, 8, kBoth, 2e8));
  EXPECT_TRUE(verify->isChannelAvailable(0, kBlock, 8, kBoth, 2e8));
  EXPECT_TRUE(verify->isChannelAvailable(1, kBlock, 8, kBoth, 1.9e8));
  // The two-channel ceiling.
  const double two = 1e8;
  std::memcpy(verify->getData() + 8, &two, sizeof two);
  EXPECT_EQ(verify->verifySampleRate(kBlock, 8, kBoth, 2e8), 1e8);
  // The second rate limits sets that go beyond the first channel, so the first channel alone still
  // reaches 5e8.
  EXPECT_EQ(verify->verifySampleRate(kBlock, 8, kFirst, 5e8), 5e8);
  // The reserve per channel, also one larger than the memory.
  const uint32_t reserve = 0;
  std::memcpy(verify->getData() + 24, &reserve, sizeof reserve);
  // Without a reserve the two channels do not share the full 67,108,864 samples: the total is
  // first held to the block maximum of 67,107,840 and then halved, which gives 33,553,920 each.
  EXPECT_EQ(verify->verifyRecordLength(1ull << 40, kBlock, 16, kBoth), 67'107'840u / 2);
  const uint32_t huge = 0xFFFFFFFF;
  std::memcpy(verify->getData() + 24, &huge, sizeof huge);
  // The reserve now exceeds the memory. The subtraction must end at 0 and not wrap to a huge
  // unsigned length; 0 is below the usual minimum of 1 and tells that no record fits.
  EXPECT_EQ(verify->verifyRecordLength(1000, kBlock, 16, kBoth), 0u);
  // Nonsense rates from a block run clean.
  const double nan = kNaN;
  // An ordered comparison with NaN is false, so a limit written as a comparison does not take
  // hold. What matters is that the answers stay finite and defined, as with the 2e8 expected here.
  std::memcpy(verify->getData(), &nan, sizeof nan);
  std::memcpy(verify->getData() + 8, &nan, sizeof nan);
  EXPECT_EQ(verify->verifySampleRate(kBlock, 8, kBoth, 5e8), 2e8);
  EXPECT_TRUE(verify->isChannelAvailable(1, kBlock, 8, kNeither, 5e8));
}

TEST_F(KxcScopeVerify, SampleRates) {
  const RateCase cases[] = {
      {"500M_no_channel", kBlock, 8, &kNeither, 5e8, 5e8},
      {"500M_first_only", kBlock, 8, &kFirst, 5e8, 5e8},
      {"500M_with_second", kBlock, 8, &kBoth, 5e8, 2e8},
      {"500M_second_only", kBlock, 8, &kSecond, 5e8, 2e8},
      {"above_3_5e8_is_5e8", kBlock, 12, &kFirst, 3.6e8, 5e8},
      {"3_5e8_is_2e8", kBlock, 12, &kFirst, 3.5e8, 2e8},
      {"above_1_5e8_is_2e8", kBlock, 8, &kFirst, 1.6e8, 2e8},
      {"above_1e8_is_1e8", kBlock, 8, &kFirst, 1.2e8, 1e8},
      {"8bit_4e7", kBlock, 8, &kFirst, 4e7, 4e7},
      {"8bit_3e7", kBlock, 8, &kFirst, 3e7, 1e8 / 3},
      {"12bit_divided", kBlock, 12, &kBoth, 7e6, 1e8 / 14},
      {"14bit_3e7", kBlock, 14, &kFirst, 3e7, 1e8 / 3},
      {"14bit_max", kBlock, 14, &kBoth, 5e8, 1e8},
      {"14bit_no_pair_limit", kBlock, 14, &kBoth, 1e8, 1e8},
      {"16bit_1e6", kBlock, 16, &kFirst, 1e6, 6.25e6 / 6},
      {"16bit_minimum", kBlock, 16, &kFirst, 1, 1},
      {"three_channels_first_and_third", kBlock, 8, &kFirstThird, 5e8, 2e8},
      {"three_channels_third_only", kBlock, 8, &kThird3, 5e8, 2e8},
      {"stream_8bit", kStream, 8, &kFirst, 1e9, 4e7},
      {"stream_12bit", kStream, 12, &kFirst, 1e9, 2e7},
      {"stream_two_channels", kStream, 8, &kBoth, 1e9, 2e7},
      {"unknown_resolution", kBlock, 10, &kFirst, 1e6, 0},
      {"unknown_mode", 2, 8, &kFirst, 1e6, 0},
      {"zero_keeps_base", kBlock, 8, &kFirst, 0, 1},
      {"negative_keeps_base", kBlock, 8, &kFirst, -1, 1},
      {"tiny_keeps_base", kBlock, 16, &kFirst, 1e-300, 1},
      {"infinite_is_max", kBlock, 8, &kFirst, kInf, 5e8},
      {"minus_infinite_is_min", kBlock, 14, &kFirst, -kInf, 1},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& v = c.enabled->size() == 3 ? verify3 : verify;
    EXPECT_DOUBLE_EQ(v->verifySampleRate(c.measureMode, c.resolution, *c.enabled, c.request),
                     c.expected);
  }
  // Kept out of the table because a NaN result can never compare equal to an expected value.
  EXPECT_TRUE(std::isnan(verify->verifySampleRate(kBlock, 8, kFirst, kNaN)));
}

// In block mode each channel gives up 1024 samples at 8 bits and twice that above, and the rest is
// shared evenly. Two 16-bit channels get (67,108,864 - 4 * 1024) / 2 = 33,552,384, and three
// 12-bit channels round down after the division by 3. Stream mode takes nothing off its maximum.
TEST_F(KxcScopeVerify, RecordLengths) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint8_t resolution;
    const std::vector<bool>* enabled;
    uint64_t request, expected;
  } cases[] = {
      {"two_16bit_channels", kBlock, 16, &kBoth, 1ull << 40, 33'552'384},
      {"one_8bit_channel_is_the_block_maximum", kBlock, 8, &kFirst, 1ull << 40, 67'107'840},
      {"none_counts_as_one", kBlock, 16, &kNeither, 1ull << 40, 0x4000000 - 2 * 1024},
      {"three_12bit", kBlock, 12, &kAll3, 1ull << 40, (0x4000000 - 6 * 1024) / 3},
      {"small_stays", kBlock, 16, &kBoth, 1000, 1000},
      {"zero_is_one", kBlock, 8, &kFirst, 0, 1},
      {"stream_has_no_reserve", kStream, 8, &kFirst, 1ull << 40, 33'554'432},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& v = c.enabled->size() == 3 ? verify3 : verify;
    EXPECT_EQ(v->verifyRecordLength(c.request, c.mode, c.resolution, *c.enabled), c.expected);
  }
}

TEST_F(KxcScopeVerify, TimesInSamples) {
  // A delay becomes a whole number of samples and is turned back into seconds: 1.26e-8 s at 1e8 is
  // 1.26 samples, so 1 sample or 1e-8 s. The counter ends at 4,278,190,080 samples. A zero delay
  // at an infinite rate needs its own row because 0 times infinity is NaN.
  const TimeCase delays[] = {
      {"rounded_to_a_period", 1.26e-8, 1e8, 1e-8},
      {"negative", -1, 1e8, 0},
      {"above_counter", 1e9, 1e8, 4'278'190'080.0 / 1e8},
      {"infinite", kInf, 1e8, 4'278'190'080.0 / 1e8},
      {"nan_delay", kNaN, 1e8, 0},
      {"zero_rate", 1, 0, 0},
      {"negative_rate", 1, -1, 0},
      {"nan_rate", 1, kNaN, 0},
      {"infinite_rate", 1, kInf, 0},
      {"zero_at_infinite_rate", 0, kInf, 0},
      {"tiny_rate", 1, 1e-300, 0},
  };
  for (const TimeCase& c : delays) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(verify->verifyTriggerDelay(kBlock, c.value, c.rate), c.expected);
  }
  EXPECT_EQ(verify->verifyTriggerDelay(kStream, 1e-6, 1e8), 0);

  // One count stands for one sample at 1e6, but for 4 samples at 2e8 and 8 at 5e8, so the longest
  // timeout at 5e8 is 2,147,483,647 / 6.25e7. Positive values are raised to at least two counts,
  // while zero stays zero. -1 means to wait for ever and survives even a zero rate; -0.5 is not
  // that marker and becomes 0.
  const TimeCase timeouts[] = {
      {"not_in_10ms_steps", 0.123, 1e6, 0.123},
      {"least_two_counts", 1e-9, 1e6, 2e-6},
      {"least_at_5e8_counts_8_samples", 1e-9, 5e8, 2 * 8 / 5e8},
      {"least_at_2e8_counts_4_samples", 1e-9, 2e8, 2 * 4 / 2e8},
      {"most", 1e9, 1e6, 2'147'483'647 / 1e6},
      {"most_at_5e8", 1e9, 5e8, 2'147'483'647 / 6.25e7},
      {"infinite_is_most", kInf, 1e6, 2'147'483'647 / 1e6},
      {"wait_for_ever", -1, 1e6, -1},
      {"wait_for_ever_without_rate", -1, 0, -1},
      {"minus_half_is_zero", -0.5, 1e6, 0},
      {"zero", 0, 1e6, 0},
      {"nan", kNaN, 1e6, 0},
      {"zero_rate", 0.5, 0, 0},
      {"negative_rate", 0.5, -1, 0},
      {"nan_rate", 0.5, kNaN, 0},
      {"infinite_rate", 0.5, kInf, 0},
      {"tiny_rate_raises_to_two_counts", 0.5, 1e-300, 2 / 1e-300},
  };
  for (const TimeCase& c : timeouts) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(verify->verifyTriggerTimeout(kBlock, c.value, c.rate), c.expected);
  }
  EXPECT_EQ(verify->verifyTriggerTimeout(kStream, 0.5, 1e6), 0);

  // Times run from 8 to 67,108,863 samples: 1.004e-6 s at 1e8 is 100.4 samples and comes back as
  // 100, or 1e-6 s. Unlike the delay, a negative or NaN time becomes the minimum and not zero;
  // zero is left for rates that cannot be used.
  const TimeCase triggerTimes[] = {
      {"least_8_samples", 1e-9, 1e8, 8e-8},
      {"negative_is_least", -1, 1e8, 8e-8},
      {"nan_is_least", kNaN, 1e8, 8e-8},
      {"rounded", 1.004e-6, 1e8, 1e-6},
      {"most", 1.0, 1e8, 67'108'863 / 1e8},
      {"infinite_is_most", kInf, 1e8, 67'108'863 / 1e8},
      {"zero_rate", 1e-6, 0, 0},
      {"negative_rate", 1e-6, -1, 0},
      {"nan_rate", 1e-6, kNaN, 0},
      {"infinite_rate", 1e-6, kInf, 0},
      {"tiny_rate", 1e-6, 1e-300, 8 / 1e-300},
  };
  for (const TimeCase& c : triggerTimes) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(verify->verifyTriggerTime(0, 0, kBlock, 7, 2, c.value, c.rate), c.expected);
  }
  // "Shorter than" needs one sample more.
  EXPECT_DOUBLE_EQ(verify->verifyTriggerTime(0, 0, kBlock, 7, 1, 0, 1e8), 9e-8);
}

// Tells for each channel whether it may run beside the enabled set at the given rate. Streaming
// one 8-bit channel above 2e7 leaves no room for a second, and then even the enabled channel
// reports false. In block mode 5e8 belongs to channel 0 alone. On three-channel units the second
// and third exclude each other, except that the stream row with all three enabled reports them all
// available.
TEST_F(KxcScopeVerify, ChannelAvailability) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint8_t resolution;
    const std::vector<bool>* enabled;
    double rate;
    std::vector<bool> available;
  } cases[] = {
      {"stream_pair_keeps_its_own", kStream, 8, &kBoth, 1e6, {true, true}},
      {"stream_none", kStream, 8, &kNeither, 4e7, {true, true}},
      {"stream_one_8bit_fast", kStream, 8, &kFirst, 2.1e7, {false, false}},
      {"stream_one_8bit_at_half", kStream, 8, &kFirst, 2e7, {true, true}},
      {"stream_one_12bit_fast", kStream, 12, &kFirst, 1.1e7, {false, false}},
      {"stream_one_12bit", kStream, 12, &kFirst, 1e7, {true, true}},
      {"stream_three_channels_pair", kStream, 8, &kFirstThird, 1e6, {true, false, true}},
      {"stream_three_channels_all", kStream, 8, &kAll3, 1e6, {true, true, true}},
      {"stream_three_channels_one", kStream, 8, &kSecond3, 1e6, {true, true, false}},
      {"block_single_rate", kBlock, 8, &kBoth, 5e8, {true, false}},
      {"block_below_single_rate", kBlock, 8, &kBoth, 2e8, {true, true}},
      {"block_third_blocks_second", kBlock, 8, &kThird3, 1e6, {true, false, true}},
      {"block_second_blocks_third", kBlock, 8, &kSecond3, 1e6, {true, true, false}},
      {"block_three_none", kBlock, 8, &kNone3, 1e6, {true, true, true}},
      {"block_three_single_rate", kBlock, 8, &kNone3, 5e8, {true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& v = c.enabled->size() == 3 ? verify3 : verify;
    // The length of the expected list also sets how many channels are asked about, and the check
    // after the loop uses the first index past it, which must be refused rather than read out of
    // bounds.
    for (uint16_t ch = 0; ch < c.available.size(); ++ch)
      EXPECT_EQ(v->isChannelAvailable(ch, c.mode, c.resolution, *c.enabled, c.rate),
                c.available[ch])
          << ch;
    EXPECT_FALSE(v->isChannelAvailable(uint16_t(c.available.size()), c.mode, c.resolution,
                                       *c.enabled, c.rate));
  }
  // The trigger follows the block-mode availability.
  EXPECT_FALSE(verify->isChannelTriggerAvailable(1, kBlock, 8, kBoth, kNeither, 5e8));
  EXPECT_TRUE(verify->isChannelTriggerAvailable(0, kBlock, 8, kBoth, kNeither, 5e8));
}

// Asks whether a channel could be switched on, which differs from being available now: with all
// three enabled, the second and third each find the other in the way and both are refused. With
// just the second enabled, it may stay on while the third is refused.
TEST_F(KxcScopeVerify, ChannelsThatCanBeEnabled) {
  for (const auto* enabled : {&kNeither, &kFirst, &kBoth}) {
    EXPECT_TRUE(verify->canChannelBeEnabled(0, kBlock, 8, *enabled, 1e6));
    EXPECT_TRUE(verify->canChannelBeEnabled(1, kBlock, 8, *enabled, 1e6));
    EXPECT_FALSE(verify->canChannelBeEnabled(2, kBlock, 8, *enabled, 1e6));
  }
  struct Case {
    const std::vector<bool>* enabled;
    bool second, third;
  } cases[] = {{&kNone3, true, true},    {&kFirst3, true, true},  {&kSecond3, true, false},
               {&kThird3, false, true},   {&kAll3, false, false}};
  for (const auto& c : cases) {
    EXPECT_TRUE(verify3->canChannelBeEnabled(0, kBlock, 8, *c.enabled, 1e6));
    EXPECT_EQ(verify3->canChannelBeEnabled(1, kBlock, 8, *c.enabled, 1e6), c.second);
    EXPECT_EQ(verify3->canChannelBeEnabled(2, kBlock, 8, *c.enabled, 1e6), c.third);
    EXPECT_FALSE(verify3->canChannelBeEnabled(3, kBlock, 8, *c.enabled, 1e6));
  }
}

// The segment count is limited by the table maximum and by the memory. 1000 samples would fit over
// 67,000 times, so 1024 applies; a quarter of the block maximum fits 4 times; a request of 0 is
// raised to 1.
TEST_F(KxcScopeVerify, BaseRulesOnTheKxcValues) {
  EXPECT_EQ(verify->verifySegmentCount(5000, 1000, kFirst), 1024u);
  EXPECT_EQ(verify->verifySegmentCount(5000, 67'107'840 / 4, kFirst), 4u);
  EXPECT_EQ(verify->verifySegmentCount(0, 1000, kFirst), 1u);
}

class KxcGeneratorVerify : public ::testing::Test {
protected:
  GeneratorCapabilities caps = kxcGeneratorRecord();
  std::shared_ptr<AbstractHardwareGeneratorVerify> verify = kKxcGeneratorFactory(caps);
};

TEST_F(KxcGeneratorVerify, Identity) {
  EXPECT_EQ(verify->getTypeId(), 8194u);
  EXPECT_EQ(verify->getVersion(), 8u);
  // The generator verifier has no value block, so code that treats verifiers alike must accept a
  // null pointer with size 0.
  EXPECT_EQ(verify->getData(), nullptr);
  EXPECT_EQ(verify->getDataSize(), 0u);
}

// The sample count is chosen so that the clock stays within 1.2e8 and 2.4e8. A 1 kHz sine takes
// 2.4e8 / 1000 = 240,000 samples. A square at 3.3e7 has room for 7.27 but uses 6 to stay even, and
// a triangle with room for 1003 uses 1000, a multiple of four. An arbitrary waveform of 1000
// samples at 1 MHz would need 1e9, so it is cut to 240.
TEST_F(KxcGeneratorVerify, SynthesisSampleCounts) {
  struct Case {
    const char* name;
    uint32_t mode, type;
    uint64_t lengthIn;
    double frequency;
    uint64_t lengthOut;
    double realised;
  } cases[] = {
      {"sine_100Hz", 0, 0, 0, 100, 262'144, 100},
      {"sine_1kHz", 0, 0, 0, 1000, 240'000, 1000},
      {"sine_4e7", 0, 0, 0, 4e7, 6, 4e7},
      {"square_7_samples_is_6", 0, 2, 0, 3.3e7, 6, 3.3e7},
      {"triangle_fours", 0, 1, 0, 2.4e8 / 1003, 1000, 2.4e8 / 1003},
      {"arbitrary_fits", 0, 5, 1000, 1e3, 1000, 1e3},
      {"arbitrary_too_long_for_the_clock", 0, 5, 1000, 1e6, 240, 1e6},
      {"arbitrary_long_in_fours", 0, 5, 300'001, 1, 300'000, 1},
      {"pulse_length_as_given", 0, 6, 240, 1e6, 240, 1e6},
      {"sample_mode_keeps_length", 1, 5, 12'345, 1e6, 12'345, 1e6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The length is passed by reference and comes back changed, so each case works on its own
    // copy.
    uint64_t length = c.lengthIn;
    double clock = 0;
    uint32_t divider = 0;
    const SynthesizedFrequencyKXC result =
        synthesizeFrequencyKXC(*verify, c.mode, c.type, length, &clock, &divider, c.frequency);
    EXPECT_EQ(length, c.lengthOut);
    EXPECT_NEAR(result.frequency, c.realised, c.realised * 1e-7);
    EXPECT_GE(clock, 1.2e8);
    EXPECT_LE(clock, 2.4e8);
    // In mode 0 the frequency counts whole periods, so the clock is divided by the length as well;
    // in mode 1 it is the sample rate itself. The register value is one less than the division,
    // hence divider + 1.
    const double samples = c.mode == 0 ? double(length) : 1.0;
    EXPECT_NEAR(clock / (samples * (divider + 1.0)), result.frequency, result.frequency * 1e-7);
    // The power must be a whole power of ten, and the frequency scaled by it must not exceed 1e8.
    EXPECT_EQ(std::round(std::log10(result.power)), std::log10(result.power));
    EXPECT_LE(std::round(result.frequency * result.power), 1e8);
  }
  // Equal errors keep the first divider: 1.2e8 / 120 is exact, and so are
  // later ones up to 2.4e8 / 240.
  uint64_t length = 0;
  double clock = 0;
  uint32_t divider = 0;
  synthesizeFrequencyKXC(*verify, 1, 5, length, &clock, &divider, 1e6);
  EXPECT_EQ(divider, 119u);
  EXPECT_EQ(clock, 1.2e8);
}

TEST_F(KxcGeneratorVerify, NothingToSynthesise) {
  struct Case {
    const char* name;
    uint32_t mode, type;
    uint64_t lengthIn;
    double frequency;
  } cases[] = {
      {"zero", 0, 0, 0, 0},           {"negative", 0, 0, 0, -1},
      {"nan", 1, 5, 1000, kNaN},      {"minus_infinite", 1, 5, 1000, -kInf},
      {"mode_2", 2, 0, 1000, 1e3},    {"pulse_of_no_samples", 0, 6, 0, 1e3},
      {"zero_sample_rate", 1, 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t length = c.lengthIn;
    // -1 and 77 are marks that no valid result would leave here: a refused request must return
    // frequency 0 and leave clock, divider and length untouched.
    double clock = -1;
    uint32_t divider = 77;
    const auto result =
        synthesizeFrequencyKXC(*verify, c.mode, c.type, length, &clock, &divider, c.frequency);
    EXPECT_EQ(result.frequency, 0);
    EXPECT_EQ(clock, -1);
    EXPECT_EQ(divider, 77u);
    EXPECT_EQ(length, c.lengthIn);
  }
  // Requests no clamp has limited still give a finite answer on the clock.
  for (double f : {1e-300, kInf, 1e300}) {
    for (uint32_t type : {0u, 5u, 6u}) {
      uint64_t length = 1000;
      // Null pointers for the clock and the divider are allowed when the caller wants just the
      // frequency.
      const auto result = synthesizeFrequencyKXC(*verify, 0, type, length, nullptr, nullptr, f);
      EXPECT_TRUE(std::isfinite(result.frequency)) << f << " " << type;
      EXPECT_GE(result.frequency, 0) << f << " " << type;
      EXPECT_LE(result.frequency, 2.4e8) << f << " " << type;
    }
    uint64_t length = 1000;
    const auto result = synthesizeFrequencyKXC(*verify, 1, 5, length, nullptr, nullptr, f);
    EXPECT_TRUE(std::isfinite(result.frequency)) << f;
  }
}

// The count is 2.4e8 / frequency rounded down, so a quotient of 2.6 gives 2, and it is capped at
// 1,000,000. Zero, negative and NaN input gives 1, as does a frequency so low that the pulse is a
// vanishing part of the period: 1e-13 with a width of 1 s gives 1, while 1e-9 still gives the cap.
// An infinite frequency gives 0, so callers cannot count on at least one sample.
TEST_F(KxcGeneratorVerify, PulseSampleCounts) {
  struct Case {
    double frequency, width;
    uint32_t samples;
  } cases[] = {{1e3, 1e-4, 240'000}, {100, 1e-3, 1'000'000}, {1e7, 1e-8, 24},
               {2.4e8 / 2.6, 1e-8, 2}, {7e7, 1e-8, 3},     {1e3, 0, 1},
               {0, 1e-4, 1},         {1e-13, 1, 1},       {-1, 1e-4, 1},
               {kNaN, 1e-4, 1},      {1e3, kNaN, 1},      {1e-9, 1, 1'000'000}, {1e-300, 1, 1},
               {-kInf, 1, 1},        {kInf, 1, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(pulseSampleCountKXC(c.frequency, c.width), c.samples)
        << c.frequency << " " << c.width;
}

// A type that does not support the mode gives 0, as does NaN, but a plain 0 is raised to the table
// minimum. The sample-mode minimum 0.027939677238464355 comes back with nine decimals: times 1e9
// it is 27,939,677, whereas 1e10 would pass the limit of 1e8 on the scaled value.
TEST_F(KxcGeneratorVerify, Frequencies) {
  struct Case {
    const char* name;
    uint32_t mode, type;
    uint64_t length;
    double request, width, expected;
  } cases[] = {
      {"dc_is_zero", 0, 3, 0, 1000, 0, 0},
      {"mode_2_is_zero", 2, 0, 0, 1000, 0, 0},
      {"unknown_type_is_zero", 0, 9, 0, 1000, 0, 0},
      {"sine_without_sample_mode", 1, 0, 1000, 1e6, 0, 0},
      {"noise_without_signal_mode", 0, 4, 1000, 1e6, 0, 0},
      {"sine_1kHz", 0, 0, 0, 1000, 0, 1000},
      {"sine_above_max", 0, 0, 0, 1e9, 0, 4e7},
      {"sine_zero_is_minimum", 0, 0, 0, 0, 0, 1e-6},
      {"sine_nan_is_zero", 0, 0, 0, kNaN, 0, 0},
      {"sample_max", 1, 5, 1000, kInf, 0, 2.4e8},
      {"sample_min", 1, 4, 1000, 0, 0, 0.027939677},
      {"pulse_1kHz", 0, 6, 0, 1000, 1e-4, 1000},
      {"pulse_above_max", 0, 6, 0, 1e9, 1e-8, 1e7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(verify->verifyFrequency(c.mode, c.type, c.length, c.request, c.width),
                     c.expected);
  }
}

// The three ranges 0.12, 1.2 and 12 have steps of 1e-5, 1e-4 and 1e-3. With automatic ranging the
// smallest range that holds the value sets the step, so 1.234567 just misses 1.2 and is rounded to
// 1.235.
TEST_F(KxcGeneratorVerify, ValuesOnTheirSteps) {
  // Amplitude on the step of the range in use.
  EXPECT_DOUBLE_EQ(verify->verifyAmplitude(0, true, 0, false, 1.0123456, 0), 1.0123);
  EXPECT_DOUBLE_EQ(verify->verifyAmplitude(0, true, 0, false, 5.123456, 0), 5.123);
  EXPECT_DOUBLE_EQ(verify->verifyAmplitude(0, true, 0, false, 0.0123456, 0), 0.01235);
  EXPECT_DOUBLE_EQ(verify->verifyAmplitude(0, true, 0, false, 1.234567, 0), 1.235);
  EXPECT_DOUBLE_EQ(verify->verifyAmplitude(0, true, 0, false, 13, 0), 12);
  EXPECT_DOUBLE_EQ(verify->verifyAmplitude(0, false, 1, false, 0.0123456, 0), 0.0123);
  EXPECT_DOUBLE_EQ(verify->verifyAmplitude(0, false, 0, false, 1, 0), 0.12);
  // Index 7 is past the three ranges; the result is that of the largest one.
  EXPECT_DOUBLE_EQ(verify->verifyAmplitude(0, false, 7, false, 1.23456, 0), 1.235);
  // The bare rounding function does not limit the value to its range: 0.12346 is above 0.12.
  EXPECT_DOUBLE_EQ(roundAmplitudeKXC(0, 0.1234567), 0.12346);
  EXPECT_DOUBLE_EQ(roundAmplitudeKXC(2, 1.2346), 1.235);
  EXPECT_TRUE(std::isnan(roundAmplitudeKXC(1, kNaN)));
  // Offset in steps of 0.1 mV.
  EXPECT_DOUBLE_EQ(verify->verifyOffset(0, false, 1.234567, 0), 1.2346);
  EXPECT_DOUBLE_EQ(verify->verifyOffset(3, false, -20, 0), -12);
  // Width on a clock of a million times the frequency, at most 1 GHz.
  EXPECT_DOUBLE_EQ(verify->verifyWidth(6, 1.23456789e-4, 1e3), 1.23457e-4);
  EXPECT_DOUBLE_EQ(verify->verifyWidth(6, 0.5, 1), 0.5);
  EXPECT_DOUBLE_EQ(verify->verifyWidth(6, 5.04e-8, 1e7), 5e-8);
  // A width of the whole 1 ms period is cut by 20 ns, the table's minimum width, so that the pulse
  // still has a low part: 1,000,000 - 20 = 999,980 ns.
  EXPECT_DOUBLE_EQ(verify->verifyWidth(6, 1e-3, 1e3), 999'980 / 1e9);
  EXPECT_EQ(verify->verifyWidth(6, 1e-4, 0), 0);
  EXPECT_EQ(verify->verifyWidth(6, 1e-4, kNaN), 0);
  // Edge times to 10 fs, through both setters.
  const double edge = 1.23456789012345e-6;
  EXPECT_DOUBLE_EQ(verify->verifyEdgeTime(6, edge, 1e3, 0.5, 5e-4, 0), 1.23456789e-6);
  EXPECT_DOUBLE_EQ(verify->verifyLeadingEdgeTime(6, edge, 1e3, 0.5, 5e-4, 0), 1.23456789e-6);
  EXPECT_DOUBLE_EQ(verify->verifyTrailingEdgeTime(6, edge, 1e3, 0.5, 5e-4, 0), 1.23456789e-6);
  // Type 0 is not in the edge-time mask 0x40, so its edge time is 0.
  EXPECT_EQ(verify->verifyEdgeTime(0, edge, 1e3, 0.5, 5e-4, 0), 0);
  // Long waveforms in fours.
  EXPECT_EQ(verify->verifyDataLength(131'073, 5), 131'072u);
  EXPECT_EQ(verify->verifyDataLength(131'072, 5), 131'072u);
  // Rounding down to fours starts above 131,072 samples, so 131,071 is kept although 4 does not
  // divide it.
  EXPECT_EQ(verify->verifyDataLength(131'071, 5), 131'071u);
  EXPECT_EQ(verify->verifyDataLength(200'003, 5), 200'000u);
  EXPECT_EQ(verify->verifyDataLength(0, 5), 1u);
  EXPECT_EQ(verify->verifyDataLength(1ull << 40, 5), 67'108'864u);
}

// The segment count must divide the number of samples that synthesis really yields, not the length
// passed in. The nearest divisor wins and a tie goes to the lower one: 100,000 lies midway between
// 80,000 and 120,000 and becomes 80,000. The most is half the samples, but a single sample still
// gives 1. For 1000 samples 7 becomes 8, because the next lower divisor is 5.
TEST_F(KxcGeneratorVerify, BurstSegmentsSplitTheSynthesisedWaveform) {
  struct Case {
    const char* name;
    uint64_t count;
    uint32_t type, mode;
    uint64_t length;
    double frequency;
    uint64_t expected;
  } cases[] = {
      // 240,000 samples of a 1 kHz sine: 6 and 8 divide it, the lower wins.
      {"sine_from_synthesis", 7, 0, 0, 0, 1000, 6},
      {"sine_large", 100'000, 0, 0, 0, 1000, 80'000},
      {"sine_at_most_half", 1'000'000, 0, 0, 0, 1000, 120'000},
      // Arbitrary in sample mode keeps its 1000 samples.
      {"arbitrary_sample_mode", 7, 5, 1, 1000, 1e6, 8},
      // Too long for 1 MHz: 240 samples remain.
      {"arbitrary_signal_mode", 7, 5, 0, 1000, 1e6, 6},
      {"zero_frequency_keeps_length", 7, 5, 0, 1000, 0, 8},
      {"one_sample", 7, 5, 1, 1, 1e6, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify->verifyBurstSegmentCount(c.count, c.type, c.mode, c.length, c.frequency),
              c.expected);
  }
}

}  // namespace
