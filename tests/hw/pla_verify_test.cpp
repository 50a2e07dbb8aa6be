// PLA capability table, time-to-samples rule and twin.

#include "hw/settings_test_values.h"
#include "models/model_factories.h"
#include "models/pla/capabilities_pla.h"
#include "models/pla/verify_pla.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Each test gets a fresh capability table, filled by the PLA builder and then handed to the
// factory, so the verifier under test works from the same table the tests read.
class PlaVerify : public ::testing::Test {
protected:
  void SetUp() override {
    // The channel has to exist before the builder runs, as the tests read its ranges and impedance
    // afterwards.
    caps.channels.resize(1);
    kBuilder(caps, HardwareInfo{});
    verify = kFactory(caps, 0);
  }
  // Going through the alias types makes a signature that no longer converts fail to compile.
  static constexpr OscilloscopeCapabilitiesBuilder kBuilder = buildOscilloscopeCapabilitiesPLA;
  static constexpr OscilloscopeVerifyFactory kFactory = makeOscilloscopeVerifyPLA;
  OscilloscopeCapabilities caps;
  std::shared_ptr<AbstractHardwareOscilloscopeVerify> verify;
};

TEST_F(PlaVerify, Record) {
  EXPECT_EQ(caps.resolutions, (std::vector<uint8_t>{10}));
  EXPECT_EQ(caps.recordLengthMax[0], 16'777'216u);
  EXPECT_EQ(caps.channels[0].ranges[1].size(), 12u);
  EXPECT_EQ(caps.channels[0].impedance, 2'100'000);
  EXPECT_EQ(verify->getTypeId(), 4099u);
  EXPECT_EQ(verify->getVersion(), 7u);
}

TEST_F(PlaVerify, RatesDivideTheClock) {
  struct Case {
    double request;
    double expected;
  };
  // Rates are 100 MHz over a whole divisor: 26 MHz gives 3.85, so divisor 4 and 25 MHz. Requests
  // outside 1 Hz to 100 MHz end at the nearer limit.
  const Case cases[] = {{30e6, 1e8 / 3}, {45e6, 5e7}, {1e9, 1e8}, {2.6e7, 2.5e7},
                            {1, 1},          {0, 1},      {-1, 1},   {kInf, 1e8}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(verify->verifySampleRate(kBlock, 10, kOnlyChannel, c.request), c.expected)
        << c.request;
  // 12 bits is not among the table's resolutions, which yields rate 0.
  EXPECT_EQ(verify->verifySampleRate(kBlock, 12, kOnlyChannel, 1e6), 0);
}

TEST_F(PlaVerify, TimeoutInWholeSamples) {
  struct Case {
    double timeout;
    double rate;
    double expected;
  };
  // 0.05 s at 30 Hz is 1.5 samples, taken as 2; 100 s at 100 MHz exceeds 32 bits and stops at
  // 4,294,967,295 samples. Minus one, waiting for ever, survives even a zero rate.
  const Case cases[] = {
      {0.05, 30, 2.0 / 30},           {100, 1e8, 42.94967295}, {-1, 1e8, -1},
      {-1, 0, -1},                    {0, 1e8, 0},             {0.5, 0, 0},
      {0.5, kNaN, 0},                 {0.5, kInf, 0},          {0.5, -1, 0},
      {0.5, 1e-300, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(verify->verifyTriggerTimeout(kBlock, c.timeout, c.rate), c.expected)
        << c.timeout << " at " << c.rate;
  EXPECT_EQ(samplesFromTime(0.5, 3), 2u);
  EXPECT_EQ(samplesFromTime(kNaN, 3), 0u);
  // The product overflows to infinity and still saturates.
  EXPECT_EQ(samplesFromTime(1e300, 1e300), 4'294'967'295u);
}

}  // namespace
