// KXF capability tables and settings-verification rules.

#include "hw/settings_test_values.h"
#include "models/kxf/capabilities_kxf.h"
#include "models/kxf/verify_kxf.h"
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

// Pins the KXF's capability tables and the rules that correct requested settings to fixed numbers,
// without opening a device. built() fills a record for one product id, and the KxfVerify fixture
// hands such a record to the verify factory. The tests then ask the resulting object for rates,
// lengths, times and channel choices, and read its raw data block directly. In the channel masks
// entry i stands for channel i, so kThird turns on channel 2 alone.
const std::vector<bool> kThree{true, true, true, false};
const std::vector<bool> kThird{false, false, true, false};

// Both kinds of factory fit the catalogue's tables.
constexpr OscilloscopeCapabilitiesBuilder kBuilder = buildOscilloscopeCapabilitiesKXF;
// Both constants are initialised at compile time, so a function whose signature no longer converts
// to the factory type stops the build.
constexpr OscilloscopeVerifyFactory kFactory = makeOscilloscopeVerifyKXF;

// The channel list is sized before the builder runs, and the builder fills as many channels as it
// finds. Apart from the product id the hardware info keeps its defaults.
OscilloscopeCapabilities built(uint32_t productId, size_t channels = 4) {
  OscilloscopeCapabilities c;
  c.channels.resize(channels);
  HardwareInfo info;
  info.productId = static_cast<ProductID>(productId);
  kBuilder(c, info);
  return c;
}

TEST(KxfCapabilities, TablesOfAFreshRecord) {
  const OscilloscopeCapabilities c = built(24);
  EXPECT_EQ(c.measureModes, 3u);
  EXPECT_EQ(c.resolutions, (std::vector<uint8_t>{8, 12, 14, 16}));
  EXPECT_EQ(c.resolutionEnhanced, (std::vector<bool>{false, false, false, true}));
  // The rate lists run parallel to resolutions: entry 0 is 8 bits, with 1e9 in block but 2e8 in
  // stream mode, and entry 3 is 16 bits, with 6.25e6 in both.
  EXPECT_EQ(c.sampleRateMax[kBlock], (std::vector<double>{1e9, 5e8, 1e8, 6.25e6}));
  EXPECT_EQ(c.sampleRateMax[kStream], (std::vector<double>{2e8, 1e8, 1e8, 6.25e6}));
  EXPECT_EQ(c.sampleRateMin[kStream], (std::vector<double>(4, 1.0)));
  EXPECT_EQ(c.recordLengthMax[kBlock], 256'000'000u);
  EXPECT_EQ(c.recordLengthMax[kStream], 134'217'728u);
  ASSERT_EQ(c.channels.size(), 4u);
  // 0x61FF sets bits 0 to 8, 13 and 14, while 0x7F sets bits 0 to 6, so channel 0 has four trigger
  // kinds that channel 1 lacks.
  EXPECT_EQ(c.channels[0].triggerKinds, 0x61FFu);
  EXPECT_EQ(c.channels[1].triggerKinds, 0x7Fu);
  EXPECT_EQ(c.channels[0].triggerConditions[2], 5u);
  EXPECT_EQ(c.channels[0].triggerConditions[13], 30u);
  EXPECT_EQ(c.channels[3].triggerConditions[2], 0u);
  ASSERT_EQ(c.triggerInputs.size(), 2u);
  EXPECT_EQ(c.triggerInputs[1].name, "EXT 2");
  EXPECT_EQ(c.triggerOutputs[0].events, 0x18u);
}

struct ProductCase {
  uint32_t productId;
  bool differential;
  bool earthLock;
};

// The ids cover three combinations: neither feature, both, and differential inputs without earth
// lock. Impedance, range count and threshold are derived from the differential flag.
TEST(KxfCapabilities, ProductsDecideDifferentialAndEarthLock) {
  const ProductCase cases[] = {{24, false, false}, {34, false, false}, {25, true, true},
                               {26, true, true},   {31, true, true},   {36, true, true},
                               {37, true, true},   {32, true, false},  {38, true, false}};
  for (const ProductCase& p : cases) {
    SCOPED_TRACE(p.productId);
    // Two channels instead of the default four show that the builder keeps the record's own
    // channel count.
    const OscilloscopeCapabilities c = built(p.productId, 2);
    ASSERT_EQ(c.channels.size(), 2u);
    for (const ChannelCapabilities& channel : c.channels) {
      EXPECT_EQ(channel.isDifferential, p.differential);
      EXPECT_EQ(channel.hasEarthLock, p.earthLock);
      EXPECT_EQ(channel.impedance, p.differential ? 2e6 : 1e6);
      EXPECT_EQ(channel.ranges[4].size(), p.differential ? 14u : 11u);
      // The threshold limit follows the differential flag and not the earth lock: products 32 and
      // 38 have no earth lock and still report 0.1.
      EXPECT_EQ(channel.earthLockThresholdMax, p.differential ? 0.1 : 0.0);
    }
  }
}

// The ids are 0 and neighbours of valid ones, such as 23 just below 24 and 33 between 32 and 34,
// so a range check in place of a list of ids would be noticed.
TEST(KxfCapabilities, UnknownProductThrows) {
  for (uint32_t id : {0u, 23u, 27u, 33u, 39u}) {
    OscilloscopeCapabilities c;
    HardwareInfo info;
    info.productId = static_cast<ProductID>(id);
    // Catching by hand lets the message be compared as well as the type. ADD_FAILURE does not
    // leave the loop, so the remaining ids are still tried.
    try {
      buildOscilloscopeCapabilitiesKXF(c, info);
      ADD_FAILURE() << id;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "unknown product id");
    }
  }
}

class KxfVerify : public ::testing::Test {
protected:
  // Members are initialised in the order they are declared, and the factory call below reads caps,
  // so caps has to stay first.
  OscilloscopeCapabilities caps = built(24);
  std::shared_ptr<AbstractHardwareOscilloscopeVerify> verify = kFactory(caps, 24);
};

TEST_F(KxfVerify, IdentityAndBlock) {
  EXPECT_EQ(verify->getTypeId(), 4105u);
  EXPECT_EQ(verify->getVersion(), 8u);
  // The 52 bytes are six 8-byte rates followed by a 4-byte memory size, which puts the memory at
  // offset 48. A change of layout has to show up here.
  EXPECT_EQ(verify->getDataSize(), 52u);
  double first = 0;
  std::memcpy(&first, verify->getData(), sizeof first);
  EXPECT_EQ(first, 1e9);
  uint32_t memory = 0;
  std::memcpy(&memory, verify->getData() + 48, sizeof memory);
  EXPECT_EQ(memory, 256'000'000u);
}

// A request goes down to the nearest rate the mode can make: for 7e7, 2e8 / 2 is still too high,
// so 2e8 / 3 is the answer. More enabled channels lower the top, from 1e9 with one to 5e8 with two
// and 2e8 with four. An unknown resolution gives 0.
TEST_F(KxfVerify, SampleRatesSnapToTheGrid) {
  const RateCase cases[] = {
      {"8bit_above_max", kBlock, 8, &kOne, 1.2e9, 1e9},
      {"8bit_between_5e8_and_1e9", kBlock, 8, &kOne, 7e8, 5e8},
      {"8bit_between_2e8_and_5e8", kBlock, 8, &kOne, 3e8, 2e8},
      {"8bit_divided", kBlock, 8, &kOne, 7e7, 2e8 / 3},
      {"8bit_minimum", kBlock, 8, &kOne, 1.0, 1.0},
      {"8bit_two_channels", kBlock, 8, &kTwo, 1e9, 5e8},
      {"8bit_four_channels", kBlock, 8, &kFour, 1e9, 2e8},
      {"12bit_three_channels", kBlock, 12, &kThree, 3e8, 1e8},
      {"16bit_divided", kBlock, 16, &kOne, 4e6, 6.25e6 / 2},
      {"stream_8bit_data_rate", kStream, 8, &kOne, 1e9, 2e8},
      {"unknown_resolution", kBlock, 10, &kOne, 1e8, 0},
      {"zero_keeps_base", kBlock, 8, &kOne, 0, 1.0},
      {"negative_keeps_base", kBlock, 8, &kOne, -1, 1.0},
      {"tiny_keeps_base", kBlock, 8, &kOne, 1e-300, 1.0},
      {"infinite_is_max", kBlock, 8, &kOne, kInf, 1e9},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(verify->verifySampleRate(c.measureMode, c.resolution, *c.enabled, c.request),
                     c.expected);
  }
  // NaN is not snapped: the base's answer stands.
  EXPECT_TRUE(std::isnan(verify->verifySampleRate(kBlock, 8, kOne, kNaN)));
}

// The capabilities are the same as for product 24, so the lower top rate comes from the product id
// alone.
TEST_F(KxfVerify, Product32IsSlower) {
  auto slow = kFactory(caps, 32);
  EXPECT_EQ(slow->verifySampleRate(kBlock, 8, kOne, 1e9), 5e8);
  // Its column written into a default twin makes it answer the same.
  auto copied = std::make_shared<HardwareOscilloscopeVerifyKXF>(caps);
  // The twin is built without a product id. Equal answers after the copy show that the rates which
  // differ between products live entirely in this block.
  std::memcpy(copied->getData(), slow->getData(), slow->getDataSize());
  for (double rate : {1e9, 4e8, 3e8, 1.5e8, 7e7, 1e3}) {
    for (uint8_t resolution : {8, 12, 14, 16}) {
      for (const auto* enabled : {&kOne, &kTwo, &kFour}) {
        EXPECT_EQ(copied->verifySampleRate(kBlock, resolution, *enabled, rate),
                  slow->verifySampleRate(kBlock, resolution, *enabled, rate));
      }
    }
  }
}

TEST_F(KxfVerify, RecordLengthSharesTheMemory) {
  // The memory of 256'000'000 is shared by two channels, and a 12-bit sample takes two bytes:
  // 256'000'000 / 2 / 2 = 64'000'000.
  EXPECT_EQ(verify->verifyRecordLength(1'000'000'000, kBlock, 12, kTwo), 64'000'000u);
  // The qualified call runs the base class's own rule, whose limit applies as well when it is the
  // lower one.
  EXPECT_EQ(verify->verifyRecordLength(1'000'000'000, kBlock, 8, kFour),
            std::min<uint64_t>(64'000'000u,
                               verify->AbstractHardwareOscilloscopeVerify::verifyRecordLength(
                                   1'000'000'000, kBlock, 8, kFour)));
  EXPECT_EQ(verify->verifyRecordLength(1000, kBlock, 8, kOne), 1000u);
}

TEST_F(KxfVerify, ChannelsOfTheAdcMode) {
  // 8 bits at 1e9: one channel only.
  for (uint16_t ch = 0; ch < 4; ++ch) {
    EXPECT_TRUE(verify->isChannelAvailable(ch, kBlock, 8, kNone, 1e9));
    // At 1e9 the single slot is taken by channel 2, which itself stays available. With two
    // channels on, the combination does not fit and even the enabled ones are refused.
    EXPECT_EQ(verify->isChannelAvailable(ch, kBlock, 8, kThird, 1e9), ch == 2);
    EXPECT_FALSE(verify->isChannelAvailable(ch, kBlock, 8, kTwo, 1e9));
    EXPECT_EQ(verify->isChannelTriggerAvailable(ch, kBlock, 8, kThird, kNone, 1e9), ch == 2);
    EXPECT_TRUE(verify->isChannelAvailable(ch, kStream, 8, kTwo, 1e9));
    EXPECT_EQ(verify->isChannelAvailable(ch, kBlock, 8, kTwo, 5e8), ch < 2);
    EXPECT_TRUE(verify->isChannelAvailable(ch, kBlock, 12, kFour, 1e8));
    EXPECT_FALSE(verify->isChannelAvailable(ch, kBlock, 10, kNone, 1e8));
  }
  // Index 4 is one past the last channel and has to give false, not a read beyond the list.
  EXPECT_FALSE(verify->isChannelAvailable(4, kStream, 8, kNone, 1e8));
}

TEST(KxfAdcMode, FixedAndBlockLimits) {
  // The limits are three for 8 bits, then three for 12 bits and above, then the memory. At 12 bits
  // and 1e8 the block's limits pick mode 4, since 5e7 is too low for mode 5, whereas the fixed
  // choice gives mode 5.
  VerifyDataKXF slow{5e8, 2e8, 1e8, 2e8, 1e8, 5e7, 256'000'000};
  struct Case {
    uint8_t resolution;
    double rate;
    bool fixed;
    uint32_t mode, clock;
  } cases[] = {{8, 2e8, true, 2, 2},   {8, 3e8, true, 1, 1},   {8, 6e8, true, 0, 0},
               {8, 1.5e8, false, 1, 1}, {12, 1e8, true, 5, 3},  {12, 1e8, false, 4, 2},
               {12, 3e8, true, 3, 1},  {14, 1e9, true, 5, 3},  {16, 1, false, 5, 3},
               {10, 1, true, 6, 4}};
  for (const Case& c : cases) {
    // 99 matches no expected value, so an output left unwritten fails the check.
    uint32_t mode = 99, clock = 99;
    selectAdcMode(slow, mode, clock, c.resolution, c.fixed, c.rate);
    EXPECT_EQ(mode, c.mode) << int(c.resolution) << " " << c.rate;
    EXPECT_EQ(clock, c.clock) << int(c.resolution) << " " << c.rate;
  }
  // 16 bits runs at a sixteenth of the last limit, 5e7 / 16 = 3.125e6, and an unknown resolution
  // has no rate.
  EXPECT_EQ(kxfMaxSampleRate(slow, 16, 1), 5e7 / 16);
  EXPECT_EQ(kxfMaxSampleRate(slow, 9, 1), 0);
}

TEST_F(KxfVerify, TimesInSamples) {
  // Trigger times are whole samples between 40 and 67'108'863, which is 2^26 - 1. 1.004e-6 s at
  // 1e8 is 100.4 samples and becomes 100, or 1e-6 s.
  const TimeCase triggerTimes[] = {
      {"below_40_samples", 1e-9, 1e9, 4e-8},
      {"above_counter", 1.0, 1e9, 67'108'863 / 1e9},
      {"rounded", 1.004e-6, 1e8, 1e-6},
      {"zero_rate", 1e-6, 0, 0},
      {"negative_rate", 1e-6, -1, 0},
      {"nan_rate", 1e-6, kNaN, 0},
      {"nan_time", kNaN, 1e9, 0},
  };
  for (const TimeCase& c : triggerTimes) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(verify->verifyTriggerTime(0, 0, kBlock, 2, 1, c.value, c.rate), c.expected);
  }
  // Timeouts span 8 samples to 8 times the largest 32-bit count. A negative timeout means waiting
  // for ever and is returned even when the rate is 0.
  const TimeCase timeouts[] = {
      {"below_8_samples", 1e-9, 1e8, 8e-8},
      {"in_range", 0.5, 1e8, 0.5},
      {"above_counter", 1e9, 1e8, 8.0 * 4'294'967'295.0 / 1e8},
      {"wait_for_ever", -1, 0, -1},
      {"zero_rate", 0.5, 0, 0},
      {"infinite_rate", 0.5, kInf, 0},
      {"nan_rate", 0.5, kNaN, 0},
      {"tiny_rate_raises_to_8_samples", 0.5, 1e-300, 8.0 / 1e-300},
  };
  for (const TimeCase& c : timeouts) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(verify->verifyTriggerTimeout(kBlock, c.value, c.rate), c.expected);
  }
  // Delays are rounded to whole periods, so 1.26 periods become one, and a negative delay becomes
  // 0. The top is twice 4'261'412'864 samples, about 8.5 s at 1e9.
  const TimeCase delays[] = {
      {"rounded_to_a_period", 1.26e-8, 1e8, 1e-8},
      {"negative", -1, 1e8, 0},
      {"above_counter", 1e9, 1e9, 2.0 * 4'261'412'864.0 / 1e9},
      {"zero_rate", 1, 0, 0},
      {"nan_rate", 1, kNaN, 0},
      {"infinite_rate", 1, kInf, 0},
  };
  for (const TimeCase& c : delays) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(verify->verifyTriggerDelay(kBlock, c.value, c.rate), c.expected);
  }
  EXPECT_EQ(verify->verifyTriggerDelay(kStream, 1, 1e8), 0);
}

// Product 25 is used because its threshold limit is not 0. 0.0349 is 3.49 hundredths and rounds to
// 0.03, 1.0 is cut to the limit of 0.1, and 0 is raised to the smallest step, 0.01.
TEST(KxfVerifyDifferential, EarthLockInHundredths) {
  const OscilloscopeCapabilities caps = built(25);
  auto verify = makeOscilloscopeVerifyKXF(caps, 25);
  EXPECT_DOUBLE_EQ(verify->verifyEarthLockThreshold(0, 0.0349), 0.03);
  EXPECT_DOUBLE_EQ(verify->verifyEarthLockThreshold(1, 1.0), 0.1);
  EXPECT_DOUBLE_EQ(verify->verifyEarthLockThreshold(0, 0.0), 0.01);
}

}  // namespace
