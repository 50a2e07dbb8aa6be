// KXB and KXP capability tables, clock rules and twins.

#include "hw/settings_test_values.h"
#include "models/kxb/capabilities_kxb.h"
#include "models/kxb/verify_kxb.h"
#include "models/kxp/capabilities_kxp.h"
#include "models/kxp/verify_kxp.h"
#include "models/model_factories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// The product id arrives as a bare number and is cast here, so tables can list plain ids. The
// channels must exist before the builder runs, as it is handed the record to fill in.
OscilloscopeCapabilities built(OscilloscopeCapabilitiesBuilder builder, uint32_t productId,
                               size_t channels) {
  OscilloscopeCapabilities c;
  c.channels.resize(channels);
  HardwareInfo info;
  info.productId = static_cast<ProductID>(productId);
  builder(c, info);
  return c;
}

// Ids 42 and 19 are the counter-examples. The impedance goes with the input type, 2e6 when
// differential and 1e6 when not, on each of the four channels.
TEST(KxbCapabilities, DifferentialByProduct) {
  struct Case {
    uint32_t productId;
    bool differential;
  } cases[] = {{20, true}, {39, true}, {40, true}, {43, true}, {42, false}, {19, false}};
  for (const Case& p : cases) {
    const OscilloscopeCapabilities c = built(buildOscilloscopeCapabilitiesKXB, p.productId, 4);
    ASSERT_EQ(c.channels.size(), 4u);
    for (const ChannelCapabilities& channel : c.channels) {
      EXPECT_EQ(channel.isDifferential, p.differential) << p.productId;
      EXPECT_EQ(channel.impedance, p.differential ? 2e6 : 1e6) << p.productId;
    }
  }
  const OscilloscopeCapabilities c = built(buildOscilloscopeCapabilitiesKXB, 42, 4);
  EXPECT_EQ(c.recordLengthMax[kStream], 16'777'216u);
  EXPECT_EQ(c.sampleRateMax[kStream], (std::vector<double>{500'000, 500'000, 195'312.5}));
}

// The requested rate is overwritten with the rate really set; the code is the value returned.
struct DividerCase {
  const char* name;
  uint8_t resolution;
  double request;
  double expected;
  uint32_t code;
};

// At 12 bits the rate is 1e8 / (code + 1), and the divisors expected here are all even. So 30 MHz
// gets 1e8 / 4 = 25 MHz, although 1e8 / 3 would be closer. At 16 bits a further 256 divides the
// rate: 1 kHz asks for 390.6, and 390 gives code 389. The code tops out at 2^32 - 1. Zero and
// negative requests leave the rate alone and return the shortest divider.
TEST(KxbClockRules, ClockDivider) {
  const DividerCase cases[] = {
      {"49M_is_50M", 12, 49e6, 50e6, 1},
      {"30M_is_25M", 12, 30e6, 25e6, 3},
      {"1_is_slowest", 12, 1, 1, 99'999'999},
      {"above_2e8_is_fastest", 12, 3e8, 50e6, 1},
      {"16bit_1k", 16, 1000, 1e8 / (256 * 390.0), 389},
      {"14bit_fastest", 14, 1e9, 3'125'000, 1},
      {"infinite_is_fastest", 12, kInf, 50e6, 1},
      {"tiny_is_the_longest_divider", 12, 1e-300, 1e8 / 4'294'967'296.0, 4'294'967'295u},
      {"zero_is_kept", 12, 0, 0, 1},
      {"negative_is_kept", 12, -1, -1, 1},
  };
  for (const DividerCase& c : cases) {
    SCOPED_TRACE(c.name);
    double rate = c.request;
    EXPECT_EQ(clockDividerKXB(rate, c.resolution), c.code);
    EXPECT_DOUBLE_EQ(rate, c.expected);
  }
  // NaN is kept out of the table because it equals nothing, itself included, so the comparison
  // there could not pass.
  double nan = kNaN;
  clockDividerKXB(nan, 12);
  EXPECT_TRUE(std::isnan(nan));
}

// The count is time-out x rate, rounded: 0.5 s at 3 Hz is 1.5 samples, hence 2. It saturates at
// 2^32 - 1 instead of wrapping, and a negative time-out, a rate of 0 or NaN gives 0.
TEST(KxbClockRules, TimeoutSamples) {
  EXPECT_EQ(timeoutSamplesKXB(0.5, 3), 2u);
  EXPECT_EQ(timeoutSamplesKXB(1e12, 1e8), 4'294'967'295u);
  EXPECT_EQ(timeoutSamplesKXB(0, 1e8), 0u);
  EXPECT_EQ(timeoutSamplesKXB(-1, 1e8), 0u);
  EXPECT_EQ(timeoutSamplesKXB(1, 0), 0u);
  EXPECT_EQ(timeoutSamplesKXB(1, kNaN), 0u);
  EXPECT_EQ(timeoutSamplesKXB(1, kInf), 4'294'967'295u);
  EXPECT_EQ(timeoutSamplesKXB(1, 1e-300), 0u);
}

TEST(KxbVerify, Twin) {
  const OscilloscopeCapabilities caps = built(buildOscilloscopeCapabilitiesKXB, 20, 4);
  auto verify = makeOscilloscopeVerifyKXB(caps, 20);
  EXPECT_EQ(verify->getTypeId(), 4101u);
  EXPECT_EQ(verify->getVersion(), 7u);
  EXPECT_EQ(verify->verifySampleRate(kBlock, 12, kOnlyChannel, 49e6), 50e6);
  EXPECT_EQ(verify->verifySampleRate(kBlock, 10, kOnlyChannel, 0), 0);
  // The answer is the whole number of samples turned back into time: 2 samples at 3 Hz last 2/3 s.
  EXPECT_DOUBLE_EQ(verify->verifyTriggerTimeout(kBlock, 0.5, 3), 2.0 / 3);
  EXPECT_EQ(verify->verifyTriggerTimeout(kBlock, -1, 3), -1);
  // Waiting for ever is settled before the rate is looked at, so it survives a rate of 0. A finite
  // time-out at a rate of 0, NaN or infinity answers 0, not NaN or infinity.
  EXPECT_EQ(verify->verifyTriggerTimeout(kBlock, -1, 0), -1);
  EXPECT_EQ(verify->verifyTriggerTimeout(kBlock, 0.5, 0), 0);
  EXPECT_EQ(verify->verifyTriggerTimeout(kBlock, 0.5, kNaN), 0);
  EXPECT_EQ(verify->verifyTriggerTimeout(kBlock, 0.5, kInf), 0);
}

struct KxpCase {
  const char* name;
  double request;
  uint32_t clockIndex;
  uint32_t divider;
};

// Clock 0 runs at 250 kHz and clock 1 at 200 kHz, and the pair closest to the request wins. For 90
// kHz, 250 / 3 = 83.3 is off by 6.7 and 200 / 2 = 100 by 10, so clock 0 is taken. A rate of 1 can
// be met exactly by both, and the tie goes to clock 0. For -1 the slower clock is the closer one.
TEST(KxpClockRules, ClockDivider) {
  const KxpCase cases[] = {
      {"100k_on_200k", 100'000, 1, 2},
      {"250k_exact", 250'000, 0, 1},
      {"1_tie_takes_250k", 1, 0, 250'000},
      {"90k_on_250k", 90'000, 0, 3},
      {"zero_is_the_longest_divider", 0, 1, 4'294'967'294u},
      {"nan_is_the_shortest", kNaN, 0, 1},
      {"negative_is_the_shortest", -1, 1, 1},
      {"infinite_is_the_shortest", kInf, 0, 1},
  };
  for (const KxpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value that no row expects, so a call that leaves the index unwritten is caught.
    uint32_t index = 9;
    EXPECT_EQ(clockDividerKXP(c.request, index), c.divider);
    EXPECT_EQ(index, c.clockIndex);
  }
}

TEST(KxpVerify, Twin) {
  const OscilloscopeCapabilities caps = built(buildOscilloscopeCapabilitiesKXP, 0, 1);
  ASSERT_EQ(caps.channels.size(), 1u);
  EXPECT_EQ(caps.channels[0].triggerConditions[2], 5u);
  EXPECT_EQ(caps.channels[0].triggerConditions[3], 5u);
  EXPECT_EQ(caps.channels[0].triggerConditions[0], 0u);
  EXPECT_EQ(caps.recordLengthMax[kStream], 1'048'576u);
  auto verify = makeOscilloscopeVerifyKXP(caps, 0);
  EXPECT_EQ(verify->getTypeId(), 4103u);
  EXPECT_EQ(verify->getVersion(), 7u);
  EXPECT_EQ(verify->verifySampleRate(kStream, 16, kOnlyChannel, 100'000), 100'000);
  // The twin answers with the rate the divider really gives, 250000 / 3, not with the request.
  EXPECT_DOUBLE_EQ(verify->verifySampleRate(kStream, 16, kOnlyChannel, 90'000), 250'000.0 / 3);
  EXPECT_EQ(verify->verifySampleRate(kStream, 16, kOnlyChannel, 1e9), 250'000);
  // A resolution the record lacks answers 0, while a record length of 0 in a supported mode is
  // raised to 1.
  EXPECT_EQ(verify->verifySampleRate(kStream, 12, kOnlyChannel, 1e3), 0);
  EXPECT_EQ(verify->verifyRecordLength(0, kStream, 16, kOnlyChannel), 1u);
  // The record offers stream mode only.
  EXPECT_EQ(verify->verifyRecordLength(1000, 7, 16, kOnlyChannel), 0u);
}

}  // namespace
