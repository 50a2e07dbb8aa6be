// Verification bases shared by the USB instrument models.

#include "hw/settings_test_values.h"
#include "models/abstract_hardware_generator_verify_fx2.h"
#include "models/abstract_hardware_oscilloscope_verify_fx2.h"
#include "models/abstract_hardware_oscilloscope_verify_fx3.h"
#include "models/quantize_to_steps.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

TEST(UsbVerifyBases, TypeIdsAndVersions) {
  OscilloscopeCapabilities scope;
  GeneratorCapabilities generator;
  AbstractHardwareOscilloscopeVerifyFX2 fx2(scope);
  AbstractHardwareGeneratorVerifyFX2 fx2Generator(generator);
  AbstractHardwareOscilloscopeVerifyFX3 fx3(scope);
  EXPECT_EQ(fx2.getTypeId(), 4098u);
  EXPECT_EQ(fx2.getVersion(), 5u);
  EXPECT_EQ(fx2Generator.getTypeId(), 8192u);
  EXPECT_EQ(fx2Generator.getVersion(), 5u);
  EXPECT_EQ(fx3.getTypeId(), 4104u);
  EXPECT_EQ(fx3.getVersion(), 5u);
  EXPECT_EQ(fx2.getDataSize(), 0u);
  EXPECT_EQ(fx3.getData(), nullptr);
}

struct TimeoutCase {
  const char* name;
  uint32_t measureMode;
  double timeout;
  double fx2;  // what the FX2 scope answers
};

// One step is 0.01 s and the count ends at 65535, so 0.125 s is 12.5 steps, rounds to 13 and gives
// 0.13, while 1000 s and infinity both end at 655.35. A time-out of -1 passes unchanged, and
// measure mode 0 answers 0 even for 0.5 s.
const TimeoutCase kTimeoutCases[] = {
    {"rounds_down_to_10ms", 1, 0.123, 0.12},
    {"half_step_rounds_up", 1, 0.125, 0.13},
    {"above_counter_is_its_maximum", 1, 1000, 655.35},
    {"infinite_is_the_maximum", 1, kInf, 655.35},
    {"below_half_a_step_is_zero", 1, 0.004, 0},
    {"zero_passes", 1, 0, 0},
    {"wait_for_ever_passes", 1, -1, -1},
    {"nan_is_zero", 1, kNaN, 0},
    {"stream_mode_has_none", 0, 0.5, 0},
};

TEST(UsbVerifyBases, Fx2TimeoutCountsTenMillisecondSteps) {
  OscilloscopeCapabilities scope;
  AbstractHardwareOscilloscopeVerifyFX2 fx2(scope);
  AbstractHardwareOscilloscopeVerify generic(scope);
  AbstractHardwareOscilloscopeVerifyFX3 fx3(scope);
  for (const TimeoutCase& c : kTimeoutCases) {
    SCOPED_TRACE(c.name);
    // Any rate, the NaN one included, leaves the step rule alone.
    for (double rate : {1e6, 0.0, kNaN}) {
      // Compared within a few units in the last place, as multiples such as 0.13 have no exact
      // double.
      EXPECT_DOUBLE_EQ(fx2.verifyTriggerTimeout(c.measureMode, c.timeout, rate), c.fx2);
      const double expected = generic.verifyTriggerTimeout(c.measureMode, c.timeout, rate);
      // EXPECT_EQ fails when both sides are NaN, so this also requires a real number from both for
      // the NaN time-out.
      EXPECT_EQ(fx3.verifyTriggerTimeout(c.measureMode, c.timeout, rate), expected);
    }
  }
}

// The result is a whole step count, not a time. Infinity must end at the maximum and NaN at 0,
// since converting either to an integer is undefined in C++. 0.015 over steps of 0.01 is 1.5 and
// gives 2.
TEST(UsbVerifyBases, QuantizeToStepsClampsBeforeDividing) {
  EXPECT_EQ(quantizeToSteps(65535, kInf, 0.01), 65535);
  EXPECT_EQ(quantizeToSteps(65535, kNaN, 0.01), 0);
  EXPECT_EQ(quantizeToSteps(65535, -kInf, 0.01), 0);
  EXPECT_EQ(quantizeToSteps(65535, 1e-300, 0.01), 0);
  EXPECT_EQ(quantizeToSteps(10, 0.015, 0.01), 2);
}

}  // namespace
