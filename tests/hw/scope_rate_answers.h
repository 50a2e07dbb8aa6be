#pragma once

#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan::Test {

// Every rate a scope answers with is a rate, whatever its device data hold:
// the maxima of each measure mode it offers and the verification's answers
// to a request above them and to a modest one are finite and above 0.
inline void expectEveryRateAnswerIsARate(const AbstractHardwareOscilloscope& scope) {
  const OscilloscopeCapabilities& caps = scope.getCapabilities();
  const auto verify =
    std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerify>(scope.getVerify());
  ASSERT_TRUE(verify);
  const std::vector<bool> enabled(caps.channels.size(), true);
  for (uint32_t mode = 0; mode < 2; ++mode) {
    if (((caps.measureModes >> mode) & 1) == 0)
      continue;
    const std::vector<double>& maxima = caps.sampleRateMax[mode];
    ASSERT_EQ(maxima.size(), caps.resolutions.size()) << "mode " << mode;
    for (size_t i = 0; i < maxima.size(); ++i) {
      const uint8_t resolution = caps.resolutions[i];
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << int{resolution} << " bits");
      EXPECT_TRUE(std::isfinite(maxima[i]) && maxima[i] > 0) << "maximum " << maxima[i];
      for (const double asked : {1e15, 1e3}) {
        const double answer = verify->verifySampleRate(mode, resolution, enabled, asked);
        EXPECT_TRUE(std::isfinite(answer) && answer > 0) << asked << " answered " << answer;
      }
    }
  }
}

// A scope's maxima against its model's table: each is the table's, or,
// where the table's lies between the rates of the model's clock (the
// model's verification over the table answers it with a faster rate), a
// slower rate of the clock, which the scope's verification answers as it
// is. tableVerify is the model's verification over table.
inline void expectTheModelsMaximaOnItsClock(const AbstractHardwareOscilloscope& scope,
                                           const OscilloscopeCapabilities& table,
                                           AbstractHardwareOscilloscopeVerify& tableVerify) {
  const OscilloscopeCapabilities& caps = scope.getCapabilities();
  ASSERT_EQ(caps.resolutions, table.resolutions);
  const auto verify =
    std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerify>(scope.getVerify());
  ASSERT_TRUE(verify);
  const std::vector<bool> none(caps.channels.size(), false);
  for (uint32_t mode = 0; mode < 2; ++mode) {
    ASSERT_EQ(caps.sampleRateMax[mode].size(), table.sampleRateMax[mode].size());
    for (size_t i = 0; i < caps.sampleRateMax[mode].size(); ++i) {
      const uint8_t resolution = caps.resolutions[i];
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << int{resolution} << " bits");
      const double maximum = caps.sampleRateMax[mode][i];
      const double model = table.sampleRateMax[mode][i];
      if (maximum == model)
        continue;
      EXPECT_LT(maximum, model);
      EXPECT_GT(tableVerify.verifySampleRate(mode, resolution, none, model), model);
      EXPECT_EQ(verify->verifySampleRate(mode, resolution, none, maximum), maximum);
    }
  }
}

}  // namespace Zorvan::Test
